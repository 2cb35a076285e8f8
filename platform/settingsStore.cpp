// The settings store: typed named values in one file under the XDG configuration folder, replaced atomically.
#include "platform/platform.h"
#include "platform/debug.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Keeps typed, named values as length-prefixed records in one file, which is read whole for a get
// and rewritten whole for a set, so no values stay in memory between calls. The config functions
// turn an int or a string into a type and bytes and hand them to the two registry functions, which
// build the path, load the records and search them by name. A write changes the loaded list and
// saves it through a temporary file and a rename. Loading can itself write: a damaged file is
// moved aside and the values that parsed are saved again.
static const char SETTINGS_DIR[] = "Quorvant Games";
static const char SETTINGS_FILE[] = "Glimmerdeeps.reg";
static const char FILE_HEADER[] = "GDREG 1\n";
// Far above anything the program stores; a larger file is taken as corrupt rather than read.
static const long MAX_FILE_SIZE = 64L << 20;

// One record of the file. The data is raw bytes read according to type, so it may hold zeros and
// newlines.
struct RegValue
{
    std::string name;
    int type;
    std::string data;
};

// Ignores ASCII case, so "Volume" finds "VOLUME"; other bytes must match exactly, whatever the
// locale. Comparing the lengths first lets the loop index both strings.
static bool same_name(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
    {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

// The configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config.
static bool config_home(std::string &out)
{
    const char *xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
    {
        out = xdg;
        return true;
    }
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
    {
        out = home;
        if (out.back() != '/')
            out += '/';
        out += ".config";
        return true;
    }
    return false;
}

// Fails when neither variable gives an absolute path, and then leaves dir and file untouched.
static bool settings_paths(std::string &dir, std::string &file)
{
    std::string home;
    if (!config_home(home))
        return false;
    // Turns "/cfg//" into "/cfg" before joining; the size test keeps a bare "/" from becoming
    // empty.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    dir = home + "/" + SETTINGS_DIR;
    file = dir + "/" + SETTINGS_FILE;
    return true;
}

// The 260 includes the terminator, so the longest path returned has 259 characters. A longer one
// gives a default-constructed string instead of a cut path that would name another file.
TempString<260> get_settings_file_name()
{
    std::string dir, file;
    if (!settings_paths(dir, file) || file.size() >= 260)
        return TempString<260>();
    return TempString<260>(file.c_str());
}

static bool make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat st;
    // Something already there counts as success when it is a directory; stat follows links, so a
    // linked folder is accepted.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the configuration folder (and its parents) and the store's own folder.
static bool make_dirs(const std::string &dir)
{
    // Starts at 1 to skip the root slash. For "/a/b/c" the loop makes "/a" and "/a/b", and the
    // last call makes the full path.
    for (size_t i = 1; i < dir.size(); i++)
        if (dir[i] == '/' && !make_dir(dir.substr(0, i)))
            return false;
    return make_dir(dir);
}

/* ---------------- file format ---------------- */

// A decimal number of at most INT_MAX followed by the given terminator.
static bool parse_number(const std::string &s, size_t &at, char term, int &value)
{
    long long v = 0;
    size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
    {
        v = v * 10 + (s[at] - '0');
        // Checked after each digit: v was at most INT_MAX before it, so the 64-bit product cannot
        // overflow however long the digit run is.
        if (v > INT_MAX)
            return false;
        at++;
    }
    // At least one digit is required. "12 " with a space as terminator gives 12 and leaves at just
    // past the space.
    if (at == start || at >= s.size() || s[at] != term)
        return false;
    at++;
    value = int(v);
    return true;
}

// Reads the records in order; false at the first damage (at = its byte), keeping the values before it.
static bool parse_values(const std::string &s, std::vector<RegValue> &values, size_t &at)
{
    const size_t hl = sizeof(FILE_HEADER) - 1;
    at = 0;
    if (s.compare(0, hl, FILE_HEADER) != 0)
        return false;
    at = hl;
    for (;;)
    {
        const size_t record = at;
        // When at equals the size of s this comparison simply fails, so a file cut between records
        // ends in the last branch as damage.
        if (s.compare(at, 2, "v ") == 0)
        {
            at += 2;
            int type, nl, dl;
            if (!parse_number(s, at, ' ', type) || !parse_number(s, at, ' ', nl) || !parse_number(s, at, '\n', dl))
                return at = record, false;
            size_t left = s.size() - at;
            // Subtracting in this order keeps the unsigned values from wrapping. One byte must
            // remain for the closing newline: with 10 bytes left, a name of 3 and data of 6 just
            // fit.
            if (size_t(nl) > left || size_t(dl) > left - size_t(nl) || left - size_t(nl) - size_t(dl) < 1)
                return at = record, false;
            RegValue v{s.substr(at, size_t(nl)), type, s.substr(at + size_t(nl), size_t(dl))};
            at += size_t(nl) + size_t(dl);
            // A missing newline here shows that the lengths do not agree with the bytes that
            // follow.
            if (s[at] != '\n')
                return at = record, false;
            at++;
            values.push_back(std::move(v));
        }
        else if (s.compare(at, 4, "end ") == 0)
        {
            at += 4;
            int n;
            // The trailer proves the file is whole: its count must equal the records read, and
            // nothing may follow it.
            bool ok = parse_number(s, at, '\n', n) && at == s.size() && size_t(n) == values.size();
            if (!ok)
                at = record;
            return ok;
        }
        else
            return false;
    }
}

// Temporary files of writes that never finished ("Glimmerdeeps.reg.XXXXXX") are removed once per
// process and folder, when the store is first used.
static void remove_stale_temporaries(const std::string &dir)
{
    static std::string cleaned;
    if (cleaned == dir)
        return;
    cleaned = dir;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    const size_t fl = sizeof(SETTINGS_FILE) - 1;
    while (dirent *e = readdir(d))
    {
        const char *n = e->d_name;
        // The six-character suffix is what mkstemp fills in, so the settings file itself and its
        // ".bad" copy are left alone.
        if (strncmp(n, SETTINGS_FILE, fl) != 0 || n[fl] != '.' || strlen(n + fl + 1) != 6 || strcmp(n + fl + 1, "bad") == 0)
            continue;
        std::string path = dir + "/" + n;
        if (unlink(path.c_str()) == 0)
            debug("settings: removed the stale temporary file '%s'", path.c_str());
    }
    closedir(d);
}

// Declared ahead because load_values saves the store again after damage.
static bool save_values(const std::string &dir, const std::string &file, const std::vector<RegValue> &values);

// The stored values. False when the file exists but cannot be read (a write would then lose it). A file
// that cannot be read whole keeps the values before its damage: it is moved aside as
// "Glimmerdeeps.reg.bad" and the store is written again from what was kept.
static bool load_values(const std::string &dir, const std::string &file, std::vector<RegValue> &values)
{
    values.clear();
    remove_stale_temporaries(dir);
    FILE *f = fopen(file.c_str(), "rb");
    // A store that does not exist yet loads as empty and succeeds, so the first write can create
    // it.
    if (!f)
        return errno == ENOENT || errno == ENOTDIR;
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && s.size() < size_t(MAX_FILE_SIZE))
        s.append(buf, n);
    // Must be taken before fclose, after which f is invalid. A read error is not treated as
    // damage: the file stays in place and the load fails.
    const bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error)
        return false;
    size_t at = 0;
    if (parse_values(s, values, at))
        return true;
    const std::string bad = file + ".bad";
    // The rename replaces an earlier ".bad" file, so one damaged copy is kept, the latest.
    if (rename(file.c_str(), bad.c_str()) != 0)
    {
        debug("settings: '%s' is damaged at byte %zu and cannot be moved aside", file.c_str(), at);
        return false;
    }
    debug("settings: '%s' is damaged at byte %zu; kept as '%s', %zu values before the damage kept", file.c_str(), at,
          bad.c_str(), values.size());
    // A failed save does not fail the load, since the kept values are in memory and the damaged
    // file has its new name.
    if (!save_values(dir, file, values))
        debug("settings: cannot write '%s' again", file.c_str());
    return true;
}

// Lengths come before the raw bytes, so nothing needs escaping. A three-letter name with type 4
// and four data bytes gives "v 4 3 4", a newline, seven bytes and a newline.
static std::string format_values(const std::vector<RegValue> &values)
{
    std::string s = FILE_HEADER;
    char line[64];
    for (const RegValue &v : values)
    {
        snprintf(line, sizeof(line), "v %d %zu %zu\n", v.type, v.name.size(), v.data.size());
        s += line;
        s += v.name;
        s += v.data;
        s += '\n';
    }
    snprintf(line, sizeof(line), "end %zu\n", values.size());
    s += line;
    return s;
}

// Continues after partial writes and retries when a signal interrupts; a result of zero counts as
// failure so the loop cannot spin.
static bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size())
    {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The new file is complete and on disk before it replaces the old one; on any failure the old stays.
static bool save_values(const std::string &dir, const std::string &file, const std::vector<RegValue> &values)
{
    // The temporary lies in the same folder, as rename replaces a file atomically only within one
    // filesystem.
    std::string tmp = file + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = write_all(fd, format_values(values));
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands left of the && so the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok)
    {
        unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is in place whatever this returns.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
    {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

/* ---------------- registry interface ---------------- */

bool write_registry_value(const char *name, int type, const void *data, int size)
{
    if (!name || size < 0 || (size > 0 && !data))
        return false;
    std::string dir, file;
    if (!settings_paths(dir, file) || !make_dirs(dir))
        return false;
    std::vector<RegValue> values;
    // The whole file is about to be replaced, so a failed load stops the write before it can drop
    // values that were not read.
    if (!load_values(dir, file, values))
        return false;
    std::string bytes((const char *)data, size_t(size));
    bool found = false;
    // A match keeps its place and stored spelling; type and data are both replaced.
    for (RegValue &v : values)
        if (same_name(v.name, name))
        {
            v.type = type;
            v.data = bytes;
            found = true;
            break;
        }
    if (!found)
        values.push_back(RegValue{name, type, bytes});
    return save_values(dir, file, values);
}

// With null data this is a query for type and size. With a buffer, size gives its capacity on
// entry and the value's length on return.
bool read_registry_value(const char *name, int *type, void *data, int *size)
{
    if (!name || (data && !size))
        return false;
    std::string dir, file;
    if (!settings_paths(dir, file))
        return false;
    std::vector<RegValue> values;
    // The result is ignored because values holds whatever could be read, even if the damaged file
    // could not be moved aside.
    load_values(dir, file, values);
    for (const RegValue &v : values)
    {
        if (!same_name(v.name, name))
            continue;
        int n = int(v.data.size());
        // A short buffer receives nothing; size reports the length needed, so the caller can
        // retry.
        if (data && *size < n)
        {
            *size = n;
            return false;
        }
        if (type)
            *type = v.type;
        if (data)
            memcpy(data, v.data.data(), size_t(n));
        if (size)
            *size = n;
        return true;
    }
    return false;
}

bool set_config_int(const char *name, int value)
{
    return write_registry_value(name, REG_VALUE_DWORD, &value, 4);
}

// A negative length means text ends at its terminator, which is not stored. Null text is stored as
// an empty string unless a positive length is given.
bool set_config_str(const char *name, const char *text, int length)
{
    if (!text)
    {
        if (length > 0)
            return false;
        text = "";
        length = 0;
    }
    if (length < 0)
    {
        size_t l = strlen(text);
        if (l > size_t(INT_MAX))
            return false;
        length = int(l);
    }
    return write_registry_value(name, REG_VALUE_STRING, text, length);
}

bool get_config_int(const char *name, int &value)
{
    int type = 0, v = 0, size = 4;
    // The type and the exact size must both match, and value changes only after that.
    if (!read_registry_value(name, &type, &v, &size) || type != REG_VALUE_DWORD || size != 4)
        return false;
    value = v;
    return true;
}

bool get_config_str(const char *name, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return false;
    // One byte is held back for the terminator: a buffer of 16 takes up to 15 characters, and a
    // longer string fails instead of being cut.
    int type = 0, n = size - 1;
    if (!read_registry_value(name, &type, buffer, &n) || type != REG_VALUE_STRING)
        return false;
    buffer[n] = 0;
    return true;
}
