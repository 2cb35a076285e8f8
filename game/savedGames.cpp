// Saved games: writing both files of a slot atomically, reading and checking them before the running game goes.
#include "game/savedGames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "game/moduleFuncs.h"
#include "game/savedGameFile.h"
#include "game/universe.h"
#include "platform/messageStore.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "squirrel/sqSerialize.h"
#include "terrain/worldScript.h"

using sqbind::SqObject;
using sqbind::SquirrelError;

// Moves a game between the script VM and the two files of its slot. Saving first completes
// cur_game_info with the world index and the spells, then serialises both values to temporary
// files and renames them over the old ones. Loading parses both files into local values and
// replaces the globals only after both passed, so its order is check, release, install, restore.
// Either way an exception ends as one message for the player and a false result. cur_game_slot
// ties the two together: a load sets it, and a save refuses to run while it is negative.
int cur_game_slot = -1;
void (*saved_game_step_hook)(int step);

static const char *const saves_folder = "Glimmerdeeps/saves";

// A hook may throw. A type that save_game does not catch passes straight through it and skips the
// unlink calls, so the temporary files stay behind as after a kill.
static void step(int n)
{
    if (saved_game_step_hook)
        saved_game_step_hook(n);
}

TempString<260> get_saved_game_path(const char *file, int slot)
{
    char buf[600];
    // snprintf returns the length it wanted to write, so a path too long even for buf is still
    // caught below. A null or empty file gives the folder with its final '/', the form
    // make_folders needs.
    int n = snprintf(buf, sizeof(buf), "%s%s/%d/%s", get_appdata_path().str, saves_folder, slot, file ? file : "");
    if (n < 0 || n >= 260)
        return TempString<260>();
    return TempString<260>(buf);
}

/* ---------------- writing ---------------- */

// Flushes the stream's data to the disk and closes it; an output error when any of it fails.
static void finish_file(FileOutputStream &s)
{
    // fflush hands the stdio buffer to the system and fsync brings it to the disk; the other way
    // round, the last buffered bytes would miss the sync.
    bool ok = fflush(s.file) == 0 && fsync(fileno(s.file)) == 0;
    // close() stands on the left of && so that the file is closed even when flushing failed.
    ok = s.close() && ok;
    if (!ok)
        throw OutputStream::Exception("error writing file", -1);
}

static void open_output(FileOutputStream &s, const char *path)
{
    if (!path[0] || !s.open(path, "wb"))
        throw OutputStream::Exception("Can't create output file", -1);
}

// Creates every missing folder of a path ending in '/', the data folder itself included; a folder that
// cannot be made shows as the error of the file written into it.
static void make_folders(const char *path)
{
    char buf[260];
    snprintf(buf, sizeof(buf), "%s", path);
    // Starting at the second character keeps a leading '/' from becoming an empty folder name:
    // "/a/b/" makes "/a", then "/a/b". mkdir also fails for a folder that exists, so its result
    // tells nothing here.
    for (char *p = buf + 1; *p; p++)
        if (*p == '/')
        {
            *p = 0;
            mkdir(buf, 0755);
            *p = '/';
        }
}

// A rename changes the folder, not the file, so the folder needs its own fsync to make the new
// names last through a power cut. Failure is ignored: the files are already in place.
static void sync_folder(const char *path)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

// cur_game_info.world = ::cur_world.index, when the current world is one of the universe's.
static void store_cur_world_index(HSQUIRRELVM vm)
{
    sqbind::StackGuard g(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "cur_world", -1);
    if (SQ_FAILED(sq_get(vm, -2)) || sq_gettype(vm, -1) != OT_TABLE)
        return;
    sq_pushstring(vm, "index", -1);
    if (SQ_FAILED(sq_get(vm, -2)) || sq_gettype(vm, -1) != OT_INTEGER)
        return;
    SQInteger index = 0;
    sq_getinteger(vm, -1, &index);
    cur_game_info.push(vm);
    sq_pushstring(vm, "world", -1);
    sq_pushinteger(vm, index);
    // Index -3 is the cur_game_info table, under the key and the value; sq_newslot pops both and
    // overwrites a "world" left by an earlier save.
    sq_newslot(vm, -3, SQFalse);
}

// ::cur_world = worlds[cur_game_info.world] when the saved index names a world.
static void restore_cur_world(HSQUIRRELVM vm)
{
    sqbind::StackGuard g(vm);
    cur_game_info.push(vm);
    sq_pushstring(vm, "world", -1);
    if (cur_game_info.type() != OT_TABLE || SQ_FAILED(sq_get(vm, -2)) || sq_gettype(vm, -1) != OT_INTEGER)
        return;
    SQInteger index = 0;
    sq_getinteger(vm, -1, &index);
    if (worlds.type() != OT_ARRAY)
        return;
    sq_pushroottable(vm);
    sq_pushstring(vm, "cur_world", -1);
    worlds.push(vm);
    sq_pushinteger(vm, index);
    // An index outside the array makes sq_get fail, and ::cur_world then stays as it was.
    if (SQ_FAILED(sq_get(vm, -2)))
        return;
    // The stack holds root table, "cur_world", worlds, world. Dropping worlds leaves key and value
    // on top with the root table at -3, as sq_newslot expects.
    sq_remove(vm, -2);
    sq_newslot(vm, -3, SQFalse);
}

bool save_game()
{
    if (cur_game_slot < 0)
    {
        set_error_message("No slot selected for the saved game");
        return false;
    }
    // Nothing to save: writing nulls would destroy the slot's game.
    if (universe.isNull() || cur_game_info.isNull())
    {
        set_error_message("No game to save");
        return false;
    }
    const int slot = cur_game_slot;
    const TempString<260> folder = get_saved_game_path("", slot);
    make_folders(folder.str);

    // The temporary files lie in the slot's own folder, so each rename stays within one file
    // system and swaps the file in a single step.
    const TempString<260> info = get_saved_game_path("info", slot), uni = get_saved_game_path("uni", slot);
    const TempString<260> info_tmp = get_saved_game_path("info.tmp", slot);
    const TempString<260> uni_tmp = get_saved_game_path("uni.tmp", slot);
    const char *error = nullptr;
    char text[512];
    try
    {
        // Both calls must come before cur_game_info is serialised, or the file would hold the
        // world and spells of an earlier save.
        if (HSQUIRRELVM vm = get_world_script_vm())
            store_cur_world_index(vm);
        if (save_spells)
            save_spells();
        {
            FileOutputStream s;
            open_output(s, info_tmp.str);
            step(SAVE_STEP_INFO_OPENED);
            write_saved_game_header(s, 2);
            step(SAVE_STEP_INFO_HEADER);
            save_data(cur_game_info, s);
            finish_file(s);
        }
        step(SAVE_STEP_INFO_CLOSED);
        {
            FileOutputStream s;
            open_output(s, uni_tmp.str);
            write_saved_game_header(s, 1);
            step(SAVE_STEP_UNI_HEADER);
            save_data(universe, s);
            finish_file(s);
        }
        step(SAVE_STEP_UNI_CLOSED);
        // Each file is replaced whole; the universe first, so the pair is never a new info without its universe.
        if (rename(uni_tmp.str, uni.str) != 0)
            throw OutputStream::Exception("Can't replace the saved universe", -1);
        step(SAVE_STEP_UNI_RENAMED);
        if (rename(info_tmp.str, info.str) != 0)
            throw OutputStream::Exception("Can't replace the saved game info", -1);
        sync_folder(folder.str);
        return true;
    }
    catch (const OutputStream::Exception &e)
    {
        // The text is copied because the exception object is gone once its handler ends, while
        // error is read after it.
        snprintf(text, sizeof(text), "%s", e.message);
        error = text;
    }
    catch (const SquirrelError &e)
    {
        snprintf(text, sizeof(text), "%s", e.what());
        error = text;
    }
    // Whichever temporary file was not created, or was already renamed, only makes unlink fail,
    // which does no harm.
    unlink(info_tmp.str);
    unlink(uni_tmp.str);
    char msg[600];
    snprintf(msg, sizeof(msg), "Error saving the game:\n%s", error);
    set_error_message(msg);
    return false;
}

/* ---------------- reading ---------------- */

// One file of a slot.
static SqObject read_saved_file(const char *path, int version_words, HSQUIRRELVM vm)
{
    FileInputStream s;
    if (!path[0] || !s.open(path, "rb"))
        throw InputStream::Exception("Can't open input file", -1);
    return read_saved_value(s, version_words, vm);
}

// The type test comes before sq_get through the short-circuit, so a saved value that is not a
// table gives false and is never indexed.
static bool has_worlds(HSQUIRRELVM vm, const SqObject &value)
{
    sqbind::StackGuard g(vm);
    value.push(vm);
    sq_pushstring(vm, "worlds", -1);
    return value.type() == OT_TABLE && SQ_SUCCEEDED(sq_get(vm, -2));
}

bool load_saved_game(int slot)
{
    if (slot < 0)
    {
        set_error_message("No slot selected for loading the game");
        return false;
    }
    HSQUIRRELVM vm = get_world_script_vm();
    char text[512];
    try
    {
        if (!vm)
            throw SquirrelError("no world script VM");
        // Both files whole and sound before the running game is let go.
        SqObject info = read_saved_file(get_saved_game_path("info", slot).str, 2, vm);
        SqObject uni = read_saved_file(get_saved_game_path("uni", slot).str, 1, vm);
        if (!has_worlds(vm, uni))
            throw SquirrelError("getSlot 'worlds' failed");

        // Up to here a failure costs nothing, since info and uni are only locals. After the
        // release the old game is gone, so any new check of the files belongs above this line.
        release_universe_data();
        set_cur_game_info(info);
        set_universe(uni);
        fetch_universe_data();
        // Needs both the new cur_game_info, for the index, and the new worlds array, so it follows
        // the two setters and the fetch.
        restore_cur_world(vm);
        if (load_spells)
            load_spells();
        // Set last, because releasing the old universe resets it to -1; until the load is complete
        // a save finds no slot to overwrite.
        cur_game_slot = slot;
        return true;
    }
    catch (const InputStream::Exception &e)
    {
        snprintf(text, sizeof(text), "%s", e.message);
    }
    catch (const SquirrelError &e)
    {
        snprintf(text, sizeof(text), "%s", e.what());
    }
    char msg[600];
    snprintf(msg, sizeof(msg), "Error loading the game:\n%s", text);
    set_error_message(msg);
    return false;
}

// Parses into a local value, so the running game and cur_game_slot stay untouched. An empty slot
// is an ordinary case, hence exceptions end in "" without an error message.
TempString<260> get_saved_game_name(int slot)
{
    HSQUIRRELVM vm = get_world_script_vm();
    if (slot < 0 || !vm)
        return TempString<260>();
    try
    {
        SqObject info = read_saved_file(get_saved_game_path("info", slot).str, 2, vm);
        return saved_game_name_of(vm, info);
    }
    catch (const InputStream::Exception &)
    {
    }
    catch (const SquirrelError &)
    {
    }
    return TempString<260>();
}
