// Test fixture for the script binding layer: a VM with the program's handlers, evaluation and stdout capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "squirrel/sqbind.h"

namespace sq_test
{

// Text of a result: "i:5", "f:2.5", "b:true", "s:abc", "null", "v:(1, 2, 3, 4)" for a vec4f, else the
// type's name; an error as "!" followed by its text.
std::string describe(HSQUIRRELVM vm, const sqbind::SqObject &o);
// The text without a leading "<source>(<line>): " of the named source.
std::string without_place(const std::string &text, const std::string &source);

class ScriptTest : public ::testing::Test
{
protected:
    HSQUIRRELVM vm = nullptr;

    void SetUp() override;
    void TearDown() override;

    // Runs "return (expr)" and describes the result; an error's text without the place of its line
    // ("eval(1): "), which the binding's own tests check.
    std::string eval(const std::string &expr);
    // Compiles and runs statements with the root table as `this`; the error's text (its place dropped
    // as above), or "" on success.
    std::string exec(const std::string &code);
};

// Everything printed to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    bool active = true;
    std::string captured;
};

} // namespace sq_test
