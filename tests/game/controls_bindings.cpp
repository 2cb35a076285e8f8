// Key bindings: loading stored bindings, rebinding with its stored text, and the button queries.
#include "platform/controls.h"
#include "platform/input.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{

// Gives each test its own empty configuration directory, so stored bindings neither come from the
// user's real settings nor pass from one test to the next.
class ControlsBindings : public ::testing::Test
{
protected:
    std::string root;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/gd_host_controls_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // Held keys live in global input state, so they are dropped here and again in TearDown.
        clear_input();
    }
    void TearDown() override
    {
        clear_input();
        unsetenv("XDG_CONFIG_HOME");
        ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }
    // Sends the key down with no matching up: the key stays held until an INPUT_KEY_UP event or
    // clear_input.
    static void press(int key) { push_input_event(INPUT_KEY_DOWN, key, 0, 0, 0, 0); }
};

TEST_F(ControlsBindings, DefaultsWithAnEmptyStore)
{
    init_controls();
    // Indexed by button, in the same order as the names below: entry 0 is Forward with 87, which
    // is 'W', and entry 10 is Select spells with 17, which is VK_CONTROL.
    const int defaults[NUM_BUTTONS] = {87, 83, 65, 68, 32, 67, 16, 1, 2, 9, 17};
    const char *names[NUM_BUTTONS] = {"Forward", "Backward", "Left", "Right", "Up", "Down",
                                      "Go faster", "Left spell", "Right spell", "Show map", "Select spells"};
    for (int i = 0; i < NUM_BUTTONS; i++)
    {
        EXPECT_EQ(button_keys[i], defaults[i]) << i;
        EXPECT_STREQ(get_button_ui_name(i), names[i]);
    }
    EXPECT_STREQ(get_button_key_name(BUTTON_LSPELL).str, getKeyName(VK_LBUTTON));
    // Loading writes nothing.
    char text[64];
    EXPECT_FALSE(get_config_str("B_forward", text, sizeof(text)));
}

TEST_F(ControlsBindings, StoredTextsTable)
{
    struct Case
    {
        const char *stored;
        bool isString;
        int expected; // -1: the default 'W'
    };
    // A binding is '#' followed by a decimal number from 0 to 255. Parsing stops at the first
    // character that is not a digit, so "#12abc" gives 12, and no digits at all gives 0. Spaces
    // and a sign may follow the '#' but nothing may precede it. "#256" and the very long number
    // fall back to the default instead of being clamped or wrapped.
    const Case cases[] = {
        {"#38", true, 38},         {"#0", true, 0},     {"#", true, 0},         {"#  +65", true, 65},
        {"#12abc", true, 12},      {"#255", true, 255}, {"87", true, -1},       {"", true, -1},
        {" #38", true, -1},        {"#256", true, -1},  {"#-5", true, -1},      {"#99999999999999", true, -1},
        {"#-0", true, 0},          {nullptr, false, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.stored ? c.stored : "(a number)");
        if (c.isString)
            ASSERT_TRUE(set_config_str("B_forward", c.stored, -1));
        else
            ASSERT_TRUE(set_config_int("B_forward", 38));
        // The rows share one key and one table, so loading has to put the default back before it
        // reads. After "#255" the row "87" must give 'W', not the 255 left by the row before.
        init_controls();
        EXPECT_EQ(button_keys[BUTTON_FORWARD], c.expected < 0 ? 'W' : c.expected);
        EXPECT_EQ(button_keys[BUTTON_BACK], 'S');
    }
}

TEST_F(ControlsBindings, RebindingStoresAndFollowsTheNewKey)
{
    init_controls();
    set_button_key(BUTTON_FORWARD, VK_UP);
    char text[64];
    ASSERT_TRUE(get_config_str("B_forward", text, sizeof(text)));
    EXPECT_STREQ(text, "#38");
    EXPECT_EQ(button_keys[BUTTON_FORWARD], VK_UP);

    // The old key is tried first, while nothing else is held, so a binding that had kept both keys
    // would show up here.
    press('W');
    EXPECT_FALSE(button_down(BUTTON_FORWARD));
    press(VK_UP);
    EXPECT_TRUE(button_down(BUTTON_FORWARD));
    clear_input();

    // A new start reads the stored binding back.
    button_keys[BUTTON_FORWARD] = 'W';
    // The table in memory was just set back to 'W', so VK_UP can come only from the stored text.
    init_controls();
    EXPECT_EQ(button_keys[BUTTON_FORWARD], VK_UP);

    // Outside 0..10 nothing is bound or stored.
    set_button_key(11, 'Q');
    // 11 and -1 lie just past either end of the table. The check reads the last entry, next to
    // where index 11 would have been written.
    set_button_key(-1, 'Q');
    EXPECT_EQ(button_keys[BUTTON_SPELLS], VK_CONTROL);
}

TEST_F(ControlsBindings, QueriesAndSharedKeys)
{
    init_controls();
    // Binding Map to 'W' does not take the key from Forward, so one key event has to answer for
    // both buttons.
    set_button_key(BUTTON_MAP, 'W');
    press('W');
    EXPECT_TRUE(button_down(BUTTON_FORWARD));
    EXPECT_TRUE(button_down(BUTTON_MAP));
    EXPECT_FALSE(button_down(BUTTON_BACK));
    push_input_event(INPUT_KEY_UP, 'W', 0, 0, 0, 0);
    EXPECT_TRUE(button_up(BUTTON_FORWARD));

    // The queries accept any index: a bad one gives false, a null name for the button, and an
    // empty but readable text for its key.
    for (int bad : {11, -1, 1000})
    {
        EXPECT_FALSE(button_down(bad));
        EXPECT_FALSE(button_up(bad));
        EXPECT_FALSE(button_state(bad));
        EXPECT_EQ(get_button_ui_name(bad), nullptr);
        EXPECT_STREQ(get_button_key_name(bad).str, "");
    }
}

} // namespace
