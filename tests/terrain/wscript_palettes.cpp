// The palette table: parsing "gen/palettes.csv" into world_palettes, its errors and change detection.
#include "terrain/palettes.h"

#include "wscript_fixture.h"

using wscript_test::WorldScriptTest;

namespace
{

// world_palettes as text: rows and their slots sorted by name, "row{slot=value,...}" joined by ';'.
const char DUMP[] = R"(
function dump_palettes()
{
    local rows = [];
    foreach (name, row in ::world_palettes)
    {
        local slots = [];
        foreach (k, v in row)
            slots.append(k + "=" + v);
        slots.sort();
        local s = name + "{";
        foreach (i, t in slots)
            s += (i ? "," : "") + t;
        rows.append(s + "}");
    }
    rows.sort();
    local out = "";
    foreach (i, r in rows)
        out += (i ? ";" : "") + r;
    return out;
}
)";

class Palettes : public WorldScriptTest
{
protected:
    void SetUp() override
    {
        WorldScriptTest::SetUp();
        start(DUMP);
        ASSERT_EQ(message(), "");
    }
    // Loads the text as the palette file; the error's text, or "" when it loaded.
    std::string load(const std::string &csv)
    {
        write("gen/palettes.csv", csv);
        try
        {
            load_world_palettes(vm());
        }
        catch (const sqbind::SquirrelError &e)
        {
            return e.message;
        }
        return "";
    }
    std::string dump() { return str("dump_palettes()"); }
    std::string fullPath() const { return dir + "/gen/palettes.csv"; }
};

TEST_F(Palettes, ParsesRowsFieldsAndComments)
{
    const std::string longName = "r" + std::string(1100, 'x');
    struct Case
    {
        std::string csv, expected;
    } cases[] = {
        {"name,water;sand\nocean,0x204080,12\n", "ocean{name=ocean,sand=12,water=2113664}"},
        // Empty fields merge away, so later fields move left.
        {"name,water;sand\nocean,,12\n", "ocean{name=ocean,water=12}"},
        // Opaque colours keep their 32 bits; only values beyond 32 bits saturate.
        {"name,water\nocean,0xFF204080\n", "ocean{name=ocean,water=-14663552}"},
        {"name,water\nocean,0x1FF204080\n", "ocean{name=ocean,water=2147483647}"},
        {"name,water\nocean,-99999999999\n", "ocean{name=ocean,water=-2147483648}"},
        {"name,water,sand\nocean,abc,7\n", "ocean{name=ocean,sand=7}"},
        {"name,a,b,c,d\nr,010,-5, 42,12px\n", "r{a=8,b=-5,c=42,d=12,name=r}"},
        {"name,v\n#ocean,1\n", ""},
        {"name,v\n #ocean,1\n", " #ocean{name= #ocean,v=1}"},
        {"name,v\n", ""},
        {",;\nocean,1\n", ""},
        {"name,v\na,1\na,2\n", "a{name=a,v=2}"},
        {"name,v\r\nr,3\r\n", "r{name=r,v=3}"},
        {"name,v\nr,1,2,3\n", "r{name=r,v=1}"},
        {"name,v\n\n,,;\nr,1\n", "r{name=r,v=1}"},
        // A line longer than any buffer is still one row.
        {"name,v\n" + longName + ",5\n", longName + "{name=" + longName + ",v=5}"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.csv.substr(0, 60));
        EXPECT_EQ(load(c.csv), "");
        EXPECT_EQ(dump(), c.expected);
    }
}

TEST_F(Palettes, FailuresKeepThePreviousTable)
{
    ASSERT_EQ(load("name,v\nkeep,1\n"), "");
    struct Case
    {
        std::string csv;
        bool remove;
        std::string error;
    } cases[] = {
        {"", false, "error reading " + fullPath()},
        {"name," + std::string(260, 'c') + "\nr,1\n", false, "error reading " + fullPath()},
        {"", true, "can't open " + fullPath()},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.error);
        write("gen/palettes.csv", c.csv);
        if (c.remove)
        {
            ASSERT_EQ(unlink(fullPath().c_str()), 0);
        }
        try
        {
            load_world_palettes(vm());
            ADD_FAILURE() << "no error";
        }
        catch (const sqbind::SquirrelError &e)
        {
            EXPECT_EQ(std::string(e.message), c.error);
        }
        EXPECT_EQ(dump(), "keep{name=keep,v=1}");
    }
}

TEST_F(Palettes, ChangeDetectionFollowsTheFileTime)
{
    ASSERT_EQ(load("name,v\nr,1\n"), "");
    EXPECT_FALSE(world_palettes_changed());
    touch("gen/palettes.csv");
    EXPECT_TRUE(world_palettes_changed());
    ASSERT_EQ(load("name,v\nr,2\n"), "");
    EXPECT_FALSE(world_palettes_changed());

    // A file that disappears is noticed once; the failed load then records it as gone.
    ASSERT_EQ(unlink(fullPath().c_str()), 0);
    EXPECT_TRUE(world_palettes_changed());
    EXPECT_THROW(load_world_palettes(vm()), sqbind::SquirrelError);
    EXPECT_FALSE(world_palettes_changed());
}

} // namespace
