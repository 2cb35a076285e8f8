// Script value serialisation: exact bytes, round trips, refused values and damaged input.
#include "squirrel/sqSerialize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>
#include <unistd.h>

#include "sqTestVm.h"

using sqbind::SqObject;
using sq_test::ScriptTest;

namespace
{

// Output into a byte vector, with tell and seekTo.
class VectorOutputStream : public OutputStream
{
public:
    // Holds what has been written so far. Seeking leaves its size alone.
    std::vector<unsigned char> bytes;
    // Offset at which the next write starts. It may lie before the end of bytes after a seek back.
    int pos = 0;

    void write(const void *buffer, int len) override
    {
        // The vector grows only when a write reaches past its end, so a write after seeking back
        // replaces bytes in place. With 10 bytes and pos at 1, writing 4 bytes changes bytes 1 to
        // 4 and the size stays 10.
        if (pos + len > (int)bytes.size())
            bytes.resize(pos + len);
        memcpy(bytes.data() + pos, buffer, len);
        pos += len;
    }
    int tell() override { return pos; }
    void seekTo(int p) override { pos = p; }
    // delta counts from the end: 0 continues after the last byte, a negative value lands before
    // it.
    void seekToEnd(int delta) override { pos = (int)bytes.size() + delta; }
};

std::string hex(const std::vector<unsigned char> &b)
{
    // Two digits per byte with single spaces between, the same form the expected rows use, so
    // results compare as plain text.
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < b.size(); i++)
    {
        snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

std::vector<unsigned char> unhex(const std::string &s)
{
    std::vector<unsigned char> b;
    // The condition amounts to i < s.size(). Each step skips two digits and one separator, so a
    // trailing space adds no extra byte and an empty text gives an empty vector.
    for (size_t i = 0; i + 1 < s.size() + 1; i += 3)
        b.push_back((unsigned char)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

class Serialize : public ScriptTest
{
protected:
    // Compiles and runs one expression to get a live script value. A script error raised by the
    // call is not caught here and fails the test.
    SqObject value(const char *expr)
    {
        std::string code = std::string("return (") + expr + ");";
        sqbind::StackGuard g(vm);
        EXPECT_TRUE(sqbind::compile_buffer(vm, code.c_str(), (SQInteger)code.size(), "value"));
        SqObject closure;
        // The handle takes the closure from the stack top before the guard drops that slot on
        // return.
        closure.fromStack(vm, -1);
        sqbind::SqFunc<SqObject> f;
        f.setClosure(vm, closure);
        return f.call();
    }
    // The bytes written, or "!" and the error's text after the bytes written before it.
    std::string save(const char *expr)
    {
        SqObject v = value(expr);
        VectorOutputStream out;
        // Read after the value has been evaluated, so the comparison below covers save_data alone.
        SQInteger top = sq_gettop(vm);
        try
        {
            save_data(v, out);
        }
        catch (const OutputStream::Exception &e)
        {
            // A refusal deep inside nested containers must still unwind whatever was pushed on the
            // way down.
            EXPECT_EQ(sq_gettop(vm), top);
            // The space is added only when bytes precede the mark, so a value refused at once
            // gives "!text" and a later refusal gives "05 02 !text".
            return hex(out.bytes) + (out.bytes.empty() ? "!" : " !") + e.message;
        }
        EXPECT_EQ(sq_gettop(vm), top);
        return hex(out.bytes);
    }
    // "ok" and the loaded value described, or "!" and the error's text.
    std::string load(const std::vector<unsigned char> &bytes, SqObject *out = nullptr)
    {
        MemoryInputStream in(bytes.data(), (int)bytes.size());
        SQInteger top = sq_gettop(vm);
        std::string r;
        try
        {
            SqObject o = load_data(in, vm);
            r = sq_test::describe(vm, o);
            // Assigned only after a successful load; on a refused input the caller's object keeps
            // its former value.
            if (out)
                *out = o;
        }
        catch (const InputStream::Exception &e)
        {
            r = std::string("!") + e.message;
        }
        EXPECT_EQ(sq_gettop(vm), top);
        return r;
    }
};

} // namespace

TEST_F(Serialize, Encoding)
{
    // Each value is a type byte followed by its content, with numbers in little-endian order: -2
    // gives 03 and then FE FF FF FF. Strings carry a 4-byte length and no terminator, and table
    // entries are written key first.
    struct Row
    {
        const char *expr, *bytes;
    } rows[] = {
        {"5", "03 05 00 00 00"},
        {"-2", "03 FE FF FF FF"},
        {"1.0", "04 00 00 80 3F"},
        {"true", "01 01"},
        {"false", "01 00"},
        {"null", "00"},
        {"\"abc\"", "02 03 00 00 00 61 62 63"},
        {"\"\"", "02 00 00 00 00"},
        {"[]", "05 00 00 00 00"},
        {"{}", "06 00 00 00 00"},
        {"{a = 1}", "06 01 00 00 00 02 01 00 00 00 61 03 01 00 00 00"},
        {"[1, [null]]", "05 02 00 00 00 03 01 00 00 00 05 01 00 00 00 00"},
        {"{[3] = [true]}", "06 01 00 00 00 03 03 00 00 00 05 01 00 00 00 01 01"},
        // Refused kinds end the write after the bytes before them.
        {"[1, function() {}]", "05 02 00 00 00 03 01 00 00 00 !unsupported Squirrel data type 8000100"},
        {"{k = vec4f(1)}", "06 00 00 00 00 02 01 00 00 00 6B !unsupported Squirrel data type A008000"},
        {"ColorRamp", "!unsupported Squirrel data type 8004000"},
    };
    // The refused rows also pin down when counts are written. The array already shows its 2 items,
    // while the table shows 0 although its key is out, so a table's count is filled in by seeking
    // back once the entries are done.
    for (const Row &r : rows)
        EXPECT_EQ(save(r.expr), r.bytes) << r.expr;
}

// A value that contains itself would recurse without end: refused. Shared, acyclic parts are fine.
TEST_F(Serialize, CyclesAndDepthRefused)
{
    // t and a contain themselves, while deep has no cycle: each pass appends a new array to the
    // innermost one, giving 301 levels. That makes it fail on depth alone.
    EXPECT_EQ(exec("t <- {}; t.self <- t; a <- [1]; a.append(a); shared <- [2];\n"
                   "both <- [shared, shared];\n"
                   "deep <- []; local d = deep; for (local i = 0; i < 300; i++) { local n = []; d.append(n); d = n; }"),
              "");
    // Drops the bytes before the mark, since how many are written depends on the depth limit.
    // Without a mark, find gives npos and npos + 1 is 0, so the whole text is compared and an
    // accepted value fails the check.
    auto error_of = [](const std::string &s) { return s.substr(s.find('!') + 1); };
    EXPECT_EQ(error_of(save("t")), "cyclic or too deep value");
    EXPECT_EQ(error_of(save("a")), "cyclic or too deep value");
    EXPECT_EQ(error_of(save("deep")), "cyclic or too deep value");
    // The shared array appears twice in full; the format keeps no link between the two copies.
    EXPECT_EQ(save("both"), "05 02 00 00 00 05 01 00 00 00 03 02 00 00 00 05 01 00 00 00 03 02 00 00 00");
}

TEST_F(Serialize, RoundTripKeepsTypes)
{
    // Types are compared before values because the script's == holds 2 and 2.0 equal, which would
    // hide a float that came back as an integer. The "in" test comes before the lookup because
    // indexing a missing key raises an error.
    ASSERT_EQ(exec("function same(a, b) {\n"
                   "  if (typeof a != typeof b) return false;\n"
                   "  if (typeof a == \"array\") {\n"
                   "    if (a.len() != b.len()) return false;\n"
                   "    foreach (i, v in a) if (!same(v, b[i])) return false;\n"
                   "    return true;\n"
                   "  }\n"
                   "  if (typeof a == \"table\") {\n"
                   "    if (a.len() != b.len()) return false;\n"
                   "    foreach (k, v in a) if (!(k in b) || !same(v, b[k])) return false;\n"
                   "    return true;\n"
                   "  }\n"
                   "  return a == b;\n"
                   "}\n"
                   "orig <- { i = 7, f = 2.0, neg = -0.5, s = \"x\\0y\", yes = true, no = false, nothing = null,\n"
                   "  list = [1, 2.5, [\"deep\", { inner = [] }]], [5] = \"five\", [1.5] = 3 };\n"),
              "");
    SqObject orig = sqbind::getGlobal<SqObject>(vm, "orig");
    VectorOutputStream out;
    save_data(orig, out);
    SqObject back;
    ASSERT_EQ(load(out.bytes, &back), "table");
    sqbind::setGlobal(vm, "back", back);
    EXPECT_EQ(eval("same(orig, back)"), "b:true");
    EXPECT_EQ(eval("typeof back.f"), "s:float");
    // The zero byte in the middle must survive: "x\0y" has length 3, and a reader that stopped at
    // the zero would give 1.
    EXPECT_EQ(eval("back.s.len()"), "i:3");

    // Through files, as the saved games use it.
    char name[] = "/tmp/gd_ser_XXXXXX";
    // mkstemp fills in the X characters of name and creates the file. The descriptor is closed at
    // once because the streams open the file by name.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        FileOutputStream f(name, "wb");
        save_data(orig, f);
        // Closed explicitly so that a failed final write shows up here, before the file is read
        // back.
        ASSERT_TRUE(f.close());
    }
    {
        FileInputStream f(name, "rb");
        sqbind::setGlobal(vm, "from_file", load_data(f, vm));
    }
    unlink(name);
    EXPECT_EQ(eval("same(orig, from_file)"), "b:true");

    // Values made natively, without a VM reference.
    VectorOutputStream plain;
    save_data(SqObject(), plain);
    EXPECT_EQ(hex(plain.bytes), "00");
}

TEST_F(Serialize, DamagedInputRefused)
{
    // A null expect means only that the input must be refused, with no fixed text. The huge counts
    // claim far more items than there are bytes behind them, so the reader has to notice the end
    // of the data.
    struct Row
    {
        const char *name, *bytes, *expect;
    } rows[] = {
        {"unknown type", "07", "!unknown Squirrel data type"},
        {"cut integer", "03 05 00", nullptr},
        {"empty input", "", nullptr},
        {"string longer than the data", "02 E8 03 00 00 61 62 63", nullptr},
        {"negative string length", "02 FF FF FF FF 61", nullptr},
        {"huge array count", "05 FF FF FF 7F 00", nullptr},
        {"huge table count", "06 00 00 00 40 00 00", nullptr},
        {"cut table", "06 02 00 00 00 02 01 00 00 00 61 03 01 00 00 00", nullptr},
        {"null key", "06 01 00 00 00 00 03 01 00 00 00", nullptr},
        {"bad item type inside", "05 02 00 00 00 03 01 00 00 00 09", "!unknown Squirrel data type"},
    };
    for (const Row &r : rows)
    {
        std::string got = load(unhex(r.bytes));
        ASSERT_FALSE(got.empty()) << r.name;
        EXPECT_EQ(got[0], '!') << r.name << ": " << got;
        if (r.expect)
        {
            EXPECT_EQ(got, r.expect) << r.name;
        }
    }
    // Nesting deeper than the reader allows.
    std::string deep;
    // A thousand one-item arrays around a null. The data is complete and well formed, so only its
    // depth can cause the refusal.
    for (int i = 0; i < 1000; i++)
        deep += "05 01 00 00 00 ";
    deep += "00";
    EXPECT_EQ(load(unhex(deep))[0], '!');

    // Good data still loads; a repeated key replaces the earlier value; any non-zero byte is true.
    EXPECT_EQ(load(unhex("01 07")), "b:true");
    SqObject t;
    // The count gives the pairs to read, not the final size: two pairs with key 1, values 5 and
    // then 6, leave one entry.
    EXPECT_EQ(load(unhex("06 02 00 00 00 03 01 00 00 00 03 05 00 00 00 03 01 00 00 00 03 06 00 00 00"), &t), "table");
    sqbind::setGlobal(vm, "t", t);
    EXPECT_EQ(eval("t[1]"), "i:6");
    EXPECT_EQ(eval("t.len()"), "i:1");
}
