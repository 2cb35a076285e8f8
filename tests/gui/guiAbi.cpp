// The class-table order the module relies on: the program calls a screen's destroy, input and refresh and an
// element's hidden and enabled tests through tables the module's classes fill.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/guiRuntime.h"

namespace
{

// The table index of a virtual member function (a pointer to one holds 1 + its byte offset in the table).
template <class F>
long slot_of(F f)
{
    long raw;
    static_assert(sizeof(F) >= sizeof(raw));
    memcpy(&raw, &f, sizeof(raw));
    return (raw - 1) / long(sizeof(void *));
}

TEST(GuiAbi, ClassTableOrder)
{
    // The deleting destructor's entries come first.
    EXPECT_EQ(slot_of(&BaseGuiScreen::destroy), 2);
    EXPECT_EQ(slot_of(&BaseGuiScreen::processInputEvent), 4);
    EXPECT_EQ(slot_of(&BaseGuiScreen::refresh), 9);
    EXPECT_EQ(slot_of(&BaseGuiElement::isHidden), 2);
    EXPECT_EQ(slot_of(&BaseGuiElement::isEnabled), 3);
    EXPECT_EQ(slot_of(&NewGuiEventHandler::handle), 0);
    EXPECT_EQ(slot_of(&NewGuiEventHandler::attach), 1);
    EXPECT_EQ(slot_of(&NewGuiEventHandler::detach), 2);
    EXPECT_EQ(slot_of(&NewGuiHittestHandler::contains), 3);
    EXPECT_EQ(slot_of(&ButtonBehavior::click), 3);
    EXPECT_EQ(slot_of(&TooltipBoxBehavior::show), 3);
    EXPECT_EQ(slot_of(&GuiSelector::matches), 2);
    EXPECT_EQ(slot_of(&GuiSelector::specificity), 3);
}

} // namespace
