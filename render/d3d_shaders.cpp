// The shader table: compilation of "*.sh" files with our own includes, the compiled cache and live reload.
#include "render/d3d_shaders.h"
#include "render/drawStates.h"

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "misc/heap.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "render/visualLog.h"

// Keeps a fixed table of shader slots keyed by name and define list, and fills each with a vertex
// and a pixel program. A request first looks for a matching slot, then for a cache file, then
// queues the source for worker threads or compiles it on the calling thread. Compiling joins the
// includes into one text per stage, records each opened file as a dependency and writes the cache;
// reload compares those files' times. A slot may be handed out before its programs exist, so users
// go through finish_shader first. The workers must be stopped before the slots are released.
bool shader_compiler;
bool shader_reload_active;

static Shader shaders[MAX_SHADERS];

// The first word of a cache file. A file that starts with anything else is ignored and its shader
// is made from source, so a change to the file layout needs a new value here.
static const uint32_t CACHE_MAGIC = 0x20100715;
static const uint32_t STAGE_TAG = 0x42534447; // "GDSB"
static const int MAX_INCLUDE_DEPTH = 16;

/* ---------------- define lists ---------------- */

// Walks at most 512 bytes: a longer list fails the length assertion where it is copied.
int define_list_length(const char *defines)
{
    if (!defines)
        return 1;
    int l = 0;
    while (l < 512)
    {
        if (defines[l] == 0)
            return l + 1;
        while (l < 512 && defines[l])
            l++;
        l++; // the string's NUL
    }
    return 513;
}

// Null and an empty list both have length 1 and are equal. Longer lists are compared with their
// inner NULs, so the same defines in another order make a different shader.
static bool same_defines(const char *a, const char *b)
{
    int la = define_list_length(a), lb = define_list_length(b);
    if (la != lb)
        return false;
    if (la == 1)
        return true;
    return memcmp(a, b, la) == 0;
}

TempString<260> get_shader_cache_path(const char *name, const char *defines)
{
    char rel[1024];
    int n = snprintf(rel, sizeof(rel), "cache/");
    // Separators would put the file outside the cache folder or into folders nobody made.
    for (const char *p = name; *p && n < (int)sizeof(rel) - 1; p++)
        rel[n++] = (*p == '/' || *p == '\\') ? '_' : *p;
    if (defines)
        for (const char *p = defines; *p && n < (int)sizeof(rel) - 1;)
        {
            rel[n++] = '@';
            for (; *p && n < (int)sizeof(rel) - 1; p++)
                rel[n++] = isalnum((unsigned char)*p) ? *p : '_';
            p++;
        }
    rel[n] = 0;
    // Too long a path is returned as an empty string, which the reader and the writer of the cache
    // take as "no cache for this shader".
    if (n + 6 >= (int)sizeof(rel) || n + 6 >= 260)
        return TempString<260>();
    strcat(rel, ".cache");
    return make_full_path(rel);
}

/* ---------------- slots ---------------- */

Shader *shader_of_programs(DevProgram *vs, DevProgram *ps)
{
    // The test of vs keeps a null pair from matching the slots that have no programs.
    for (int i = 0; i < MAX_SHADERS; i++)
        if (shaders[i].vs == vs && shaders[i].ps == ps && vs)
            return &shaders[i];
    return nullptr;
}

// Files are appended without a search for duplicates, so one that is included twice is listed
// twice. Without a compiler the time stays 0, as nothing will compare it.
void Shader::addDependency(const char *path)
{
    size_t l = strlen(path);
    G_ASSERT(l<260);
    ShaderDependency d;
    memcpy(d.path, path, l + 1);
    d.time = shader_compiler ? get_file_time(make_full_path(path)) : 0;
    deps.insert(deps.size(), 1, &d);
}

bool Shader::isOutdated()
{
    if (!shader_compiler)
        return false;
    if (deps.size() == 0)
        return true;
    // Any difference counts, not just a newer time, so putting an older file back also triggers a
    // reload.
    for (int i = 0; i < deps.size(); i++)
        if (get_file_time(make_full_path(deps[i].path)) != deps[i].time)
            return true;
    return false;
}

// The name and defines are left in the slot, and finish_shader still prints the name afterwards.
// The state in building is not reset here either: callers that may find it set clear it first.
void Shader::release()
{
    // Destroying the array and constructing it anew in place gives its memory back and leaves a
    // valid empty array for the slot's next user.
    deps.~DynArray();
    new (&deps) DynArray<ShaderDependency>();
    dev_release_program(vs);
    dev_release_program(ps);
    vs = ps = nullptr;
    refcount = 0;
    G_ASSERT(empty());
}

Shader *find_shader(const char *name, const char *defines)
{
    for (int i = 0; i < MAX_SHADERS; i++)
    {
        Shader &s = shaders[i];
        // A released slot still holds its old name, so the test for empty has to come first or a
        // dead slot could be returned.
        if (!s.empty() && strcmp(s.name, name) == 0 && same_defines(s.defines, defines))
            return &s;
    }
    return nullptr;
}

// Finding a slot does not reserve it: a second call before the caller fills it returns the same
// one.
Shader *alloc_shader()
{
    for (int i = 0; i < MAX_SHADERS; i++)
        if (shaders[i].empty())
            return &shaders[i];
    return nullptr;
}

int used_shader_slots()
{
    int n = 0;
    for (int i = 0; i < MAX_SHADERS; i++)
        n += !shaders[i].empty();
    return n;
}

/* ---------------- includes ---------------- */

DevResult MyShaderInclude::Open(int, const char *file_name, const void *, const void **data, unsigned *size)
{
    G_ASSERT(data);
    G_ASSERT(size);
    *data = nullptr;
    *size = 0;
    DynArray<uint8_t> bytes;
    if (!read_whole_file(make_full_path(file_name), bytes))
        return DEV_E_INVALIDCALL;
    int len = bytes.count;
    // The extra byte holds a NUL that is not part of the reported size, and it gives an empty file
    // a real buffer too.
    char *buf = (char *)dlmalloc(size_t(len) + 1);
    if (!buf)
        return DEV_E_OUTOFMEMORY;
    if (len)
        memcpy(buf, bytes.data, size_t(len));
    buf[len] = 0;
    if (shader)
        shader->addDependency(file_name);
    *data = buf;
    *size = (unsigned)len;
    return DEV_OK;
}

DevResult MyShaderInclude::Close(const void *data)
{
    dlfree((void *)data);
    return DEV_OK;
}

struct TextBuf
{
    DynArray<char> chars;

    void add(const char *s, int n) { chars.insert(chars.size(), n, s); }
    void add(const char *s) { add(s, (int)strlen(s)); }
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char tmp[600];
        va_list a;
        va_start(a, fmt);
        int n = vsnprintf(tmp, sizeof(tmp), fmt, a);
        va_end(a);
        // vsnprintf returns the length the whole text would have had, so a longer text is cut to
        // the 599 characters that are in the buffer. A #define line fits, because the whole define
        // list is under 512 bytes.
        if (n > 0)
            add(tmp, n < (int)sizeof(tmp) ? n : (int)sizeof(tmp) - 1);
    }
};

struct StageSource
{
    TextBuf text;
    TextBuf errors;
    DynArray<TempString<260>> files; // source-string numbers of the #line directives
};

// The name of a line `#include "name"` or `#include <name>`; false for any other line.
static bool include_line(const char *line, int len, char *name, int name_size)
{
    int i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i >= len || line[i] != '#')
        return false;
    i++;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (len - i < 7 || strncmp(line + i, "include", 7) != 0)
        return false;
    i += 7;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i >= len || (line[i] != '"' && line[i] != '<'))
        return false;
    char close = line[i] == '"' ? '"' : '>';
    int start = ++i;
    while (i < len && line[i] != close)
        i++;
    if (i >= len || i - start >= name_size || i == start)
        return false;
    memcpy(name, line + start, i - start);
    name[i - start] = 0;
    for (char *p = name; *p; p++)
        if (*p == '\\')
            *p = '/';
    return true;
}

/*
Which lines a preprocessor would read, as far as it can be told without evaluating expressions: includes inside
a block comment or in a group that #ifdef, #ifndef, #if 0/1 or #if [!]defined(NAME) switches off are left to the
compiler (which skips them) instead of being opened and recorded. A group whose condition is any other expression
counts as read, as do both of its branches.
*/
struct IncludeScan
{
    struct Group
    {
        bool outer;   // the enclosing code is read
        bool known;   // the condition could be told
        bool taken;   // a known branch of this group was read already
        bool reading; // this branch is read
    };
    DynArray<TempString<64>> macros;
    DynArray<Group> groups;
    bool in_comment = false;

    bool reading() const { return groups.size() == 0 || groups.back().reading; }

    int find(const char *name, int len) const
    {
        for (int i = 0; i < macros.size(); i++)
            if ((int)strlen(macros[i].str) == len && strncmp(macros[i].str, name, size_t(len)) == 0)
                return i;
        return -1;
    }
    void define(const char *name, int len)
    {
        if (len > 0 && len < 64 && find(name, len) < 0)
        {
            TempString<64> m;
            memcpy(m.str, name, size_t(len));
            m.str[len] = 0;
            macros.append(m);
        }
    }

    // The block-comment state after the line (strings are not looked at: shader code has none).
    void skip_comments(const char *line, int len)
    {
        for (int i = 0; i < len; i++)
        {
            if (in_comment)
            {
                if (line[i] == '*' && i + 1 < len && line[i + 1] == '/')
                    in_comment = false, i++;
            }
            else if (line[i] == '/' && i + 1 < len && line[i + 1] == '/')
                return;
            else if (line[i] == '/' && i + 1 < len && line[i + 1] == '*')
                in_comment = true, i++;
        }
    }

    static int word(const char *p, int len)
    {
        int n = 0;
        while (n < len && (isalnum((unsigned char)p[n]) || p[n] == '_'))
            n++;
        return n;
    }

    // 1 true, 0 false, -1 not told: "0", "1", "defined(NAME)", "defined NAME", each optionally after "!".
    int condition(const char *p, int len) const
    {
        // The '\r' is stripped as well because lines are split at '\n' alone, and files with CRLF
        // ends would otherwise never match "0" or "1".
        while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\r'))
            len--;
        bool negate = false;
        while (len > 0 && (*p == ' ' || *p == '\t'))
            p++, len--;
        if (len > 0 && *p == '!')
            negate = true, p++, len--;
        while (len > 0 && (*p == ' ' || *p == '\t'))
            p++, len--;
        int value = -1;
        if (len == 1 && (*p == '0' || *p == '1'))
            value = *p - '0';
        else if (len > 7 && strncmp(p, "defined", 7) == 0)
        {
            const char *q = p + 7;
            int rest = len - 7;
            while (rest > 0 && (*q == ' ' || *q == '\t'))
                q++, rest--;
            bool paren = rest > 0 && *q == '(';
            if (paren)
                q++, rest--;
            int n = word(q, rest);
            if (n > 0 && (paren ? rest == n + 1 && q[n] == ')' : rest == n))
                value = find(q, n) >= 0;
        }
        return value < 0 ? -1 : (negate ? !value : value);
    }

    // Follows one directive line (text after the '#'); other lines change nothing.
    void directive(const char *p, int len)
    {
        while (len > 0 && (*p == ' ' || *p == '\t'))
            p++, len--;
        int n = word(p, len);
        const char *arg = p + n;
        int arg_len = len - n;
        auto is = [&](const char *d) { return n == (int)strlen(d) && strncmp(p, d, size_t(n)) == 0; };
        auto name_of = [&](int &name_len) {
            const char *q = arg;
            int rest = arg_len;
            while (rest > 0 && (*q == ' ' || *q == '\t'))
                q++, rest--;
            name_len = word(q, rest);
            return q;
        };
        if (is("ifdef") || is("ifndef") || is("if"))
        {
            int value;
            if (is("if"))
                value = condition(arg, arg_len);
            else
            {
                int nl;
                const char *name = name_of(nl);
                value = nl > 0 ? (find(name, nl) >= 0) == is("ifdef") : -1;
            }
            Group g;
            g.outer = reading();
            g.known = value >= 0;
            g.taken = value == 1;
            // A condition that can't be told (-1) is read like a true one, but nothing is read
            // inside a group that is itself switched off.
            g.reading = g.outer && value != 0;
            groups.append(g);
        }
        else if (is("elif") && groups.size() > 0)
        {
            Group &g = groups.back();
            int value = condition(arg, arg_len);
            // After "#if 0", "#elif 1" is read and marks the group taken, so a following #else is
            // off. Once one condition can't be told, known stays false for the rest of the group,
            // and the #else is read too.
            if (g.known && g.taken)
                g.reading = false;
            else
            {
                g.known = g.known && value >= 0;
                g.taken = value == 1;
                g.reading = g.outer && value != 0;
            }
        }
        else if (is("else") && groups.size() > 0)
        {
            Group &g = groups.back();
            g.reading = g.outer && !(g.known && g.taken);
        }
        else if (is("endif") && groups.size() > 0)
            groups.remove(groups.size() - 1, 1);
        else if (is("define") && reading())
        {
            int nl;
            const char *name = name_of(nl);
            define(name, nl);
        }
        else if (is("undef") && reading())
        {
            int nl;
            const char *name = name_of(nl);
            int i = find(name, nl);
            if (i >= 0)
                macros.remove(i, 1);
        }
    }

    // Takes one source line: true when it is an include the preprocessor would read.
    bool include_read(const char *line, int len, char *name, int name_size)
    {
        const bool commented = in_comment;
        skip_comments(line, len);
        if (commented)
            return false;
        int i = 0;
        while (i < len && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i < len && line[i] == '#')
            directive(line + i + 1, len - i - 1);
        // The directive was applied first, so reading() already reflects this line.
        return reading() && include_line(line, len, name, name_size);
    }
};

// Appends one file to the stage's text and calls itself for each include that is read. The scan is
// shared by the whole stage, so a macro defined in one file switches groups in the files after it.
// A failure at any depth stops the levels above, yet each closes its own buffer before it returns.
static bool expand_file(StageSource &out, MyShaderInclude &inc, IncludeScan &scan, const char *name, int depth)
{
    // Ends a file that includes itself without a guard: the main file has depth 0, and depth 17 is
    // refused.
    if (depth > MAX_INCLUDE_DEPTH)
    {
        out.errors.addf("%s: includes nested more than %d deep\n", name, MAX_INCLUDE_DEPTH);
        return false;
    }
    const void *data = nullptr;
    unsigned size = 0;
    if (dev_failed(inc.Open(depth == 0 ? 0 : 1, name, nullptr, &data, &size)))
    {
        out.errors.addf("can't open '%s'\n", name);
        return false;
    }
    // Each opening gets its own number, even for the same file. The number is the file's index in
    // the list, which is how name_files finds the name again.
    int index = out.files.size();
    TempString<260> n(name);
    out.files.insert(index, 1, &n);
    out.text.addf("#line 1 %d\n", index);
    const char *text = (const char *)data;
    bool ok = true;
    int line_no = 1;
    for (unsigned pos = 0; pos < size && ok;)
    {
        unsigned end = pos;
        while (end < size && text[end] != '\n')
            end++;
        char inc_name[260];
        if (scan.include_read(text + pos, (int)(end - pos), inc_name, sizeof(inc_name)))
        {
            ok = expand_file(out, inc, scan, inc_name, depth + 1);
            out.text.addf("#line %d %d\n", line_no + 1, index);
        }
        else
        {
            out.text.add(text + pos, (int)(end - pos));
            out.text.add("\n", 1);
        }
        pos = end + 1;
        line_no++;
    }
    inc.Close(data);
    return ok;
}

// "3:12(5): error" becomes "name:12(5): error" for the file numbered 3.
static void name_files(const StageSource &src, const char *log, int length, TextBuf &out)
{
    int pos = 0;
    while (pos < length)
    {
        int end = pos;
        while (end < length && log[end] != '\n')
            end++;
        int d = pos;
        while (d < end && isdigit((unsigned char)log[d]))
            d++;
        if (d > pos && d < end && log[d] == ':')
        {
            int idx = atoi(log + pos);
            if (idx >= 0 && idx < src.files.size())
            {
                out.add(src.files[idx].str);
                pos = d;
            }
        }
        out.add(log + pos, end - pos);
        out.add("\n", 1);
        pos = end + 1;
    }
}

/* ---------------- compilation ---------------- */

// The shader language here is GLSL; the stage, entry and messages keep the names of the table's contract.
DevProgram *compile_hlsl(const char *target, const char *file, const char *entry, Shader *shader)
{
    bool pixel = strcmp(entry, "psh") == 0;
    StageSource src;
    if (shader)
        for (const char *p = shader->defines; *p;)
        {
            // A name with an empty value must be the last one: its empty value is the same byte as
            // the end of the list, so p stays there and the loop ends.
            const char *name = p;
            p += strlen(p) + 1;
            const char *value = p;
            if (*p)
                p += strlen(p) + 1;
            src.text.addf("#define %s %s\n", name, value);
        }
    src.text.add(pixel ? "#define PSH 1\n" : "#define VSH 1\n");
    IncludeScan scan;
    // The scan has to know the same macros as the text above, or it would judge groups that depend
    // on them as switched off and leave their includes unopened.
    if (shader)
        for (const char *p = shader->defines; *p;)
        {
            scan.define(p, (int)strlen(p));
            p += strlen(p) + 1;
            if (*p)
                p += strlen(p) + 1;
        }
    scan.define(pixel ? "PSH" : "VSH", 3);

    MyShaderInclude inc;
    inc.shader = shader;
    bool expanded = expand_file(src, inc, scan, file, 0);

    DevProgram *prog = nullptr;
    DevMessages log;
    if (expanded)
        dev_compile_program(pixel ? DEVSTAGE_PIXEL : DEVSTAGE_VERTEX, src.text.chars.data, src.text.chars.size(),
                            &prog, log);
    TextBuf messages;
    messages.add(src.errors.chars.data ? src.errors.chars.data : "", src.errors.chars.size());
    if (log.length)
        name_files(src, log.text, log.length, messages);
    dev_free_messages(log);

    if (messages.chars.size())
    {
        debug("HLSL '%s', func '%s':", file, entry);
        // The collected text has no NUL at its end, so its length is passed along.
        debug("%.*s", messages.chars.size(), messages.chars.data);
        if (shader_reload_active)
        {
            TempString<600> head;
            head.format("HLSL '%s', func '%s':", file, entry);
            append_error_message(head, -1);
            append_error_message(messages.chars.data, messages.chars.size());
        }
    }
    (void)target;
    if (!prog)
    {
        debug("FAILED to compile HLSL shader '%s', func '%s'", file, entry);
        return nullptr;
    }
    return prog;
}

// One stage's cache record: tag, stage, key (name, NUL, define list), then the program binary.
static bool stage_record(Shader *s, DevProgram *p, uint32_t stage, DynArray<uint8_t> &out)
{
    void *bin = nullptr;
    int bin_size = 0;
    if (dev_failed(dev_get_program_binary(p, &bin, &bin_size)))
        return false;
    uint32_t name_len = (uint32_t)strlen(s->name) + 1, def_len = (uint32_t)define_list_length(s->defines);
    uint32_t key_len = name_len + def_len;
    uint32_t head[3] = {STAGE_TAG, stage, key_len};
    out.insert(out.size(), 12, (const uint8_t *)head);
    out.insert(out.size(), name_len, (const uint8_t *)s->name);
    out.insert(out.size(), def_len, (const uint8_t *)s->defines);
    out.insert(out.size(), bin_size, (const uint8_t *)bin);
    dlfree(bin);
    return true;
}

// The file holds four words (magic and three sizes), the dependency paths, then the vertex and
// pixel records. File times are not stored; the loader takes them anew. A failure here costs just
// the cache, as the compiled programs stay in use.
static void write_shader_cache(Shader *s)
{
    if (!dev_has_program_binaries())
        return;
    DynArray<uint8_t> vrec, prec;
    // Both records are made before the file is touched, so a driver that refuses one leaves no
    // partly filled cache.
    if (!stage_record(s, s->vs, 0, vrec) || !stage_record(s, s->ps, 1, prec))
        return;
    DynArray<uint8_t> deps;
    for (int i = 0; i < s->deps.size(); i++)
        deps.insert(deps.size(), (int)strlen(s->deps[i].path) + 1, (const uint8_t *)s->deps[i].path);
    uint8_t zero = 0;
    deps.insert(deps.size(), 1, &zero);

    TempString<260> path = get_shader_cache_path(s->name, s->defines);
    if (!path.str[0])
        return;
    TempString<260> folder = make_full_path("cache");
    // The result is not looked at: the call also fails when the folder already exists, and a
    // folder that can't be made shows up as a failed write below.
    mkdir(folder, 0755);
    char why[512];
    if (!write_whole_file(path, [&](OutputStream &out) {
            uint32_t head[4] = {CACHE_MAGIC, (uint32_t)deps.size(), (uint32_t)vrec.size(), (uint32_t)prec.size()};
            out.write(head, sizeof(head));
            out.write(deps.data, deps.size());
            out.write(vrec.data, vrec.size());
            out.write(prec.data, prec.size());
        }, why, sizeof(why)))
        debug("can't write shader cache '%s': %s", path.str, why);
}

// The slot's programs are set only when both stages compiled; on failure they keep their former
// value. The dependencies are replaced in either case. A worker runs this without the lock, and
// other threads must wait until building changes before they read the result.
bool compile_shader(Shader *shader)
{
    G_ASSERT(shader);
    Shader *s = shader;
    // The two stages each append the files they open, so the list has to start empty here and a
    // shared file appears twice.
    s->deps.remove(0, s->deps.size());
    DevProgram *vs = compile_hlsl("vs_3_0", s->name, "vsh", s);
    if (!vs)
        return false;
    DevProgram *ps = compile_hlsl("ps_3_0", s->name, "psh", s);
    if (!ps)
    {
        dev_release_program(vs);
        return false;
    }
    s->vs = vs;
    s->ps = ps;
    write_shader_cache(s);
    return true;
}

// A stage record of this shader: its program, or null when the record is foreign or refused by the driver.
static DevProgram *program_from_record(Shader *s, const uint8_t *rec, uint32_t size, uint32_t stage)
{
    if (size < 12)
        return nullptr;
    uint32_t head[3];
    memcpy(head, rec, 12);
    uint32_t name_len = (uint32_t)strlen(s->name) + 1, def_len = (uint32_t)define_list_length(s->defines);
    // The size was found to be at least 12, so size - 12 can't wrap. With the key length equal to
    // this shader's and inside the record, the comparisons below stay within its bytes.
    if (head[0] != STAGE_TAG || head[1] != stage || head[2] != name_len + def_len || head[2] > size - 12)
        return nullptr;
    if (memcmp(rec + 12, s->name, name_len) != 0 || memcmp(rec + 12 + name_len, s->defines, def_len) != 0)
        return nullptr;
    DevProgram *p = nullptr;
    uint32_t off = 12 + head[2];
    if (dev_failed(dev_create_program_from_binary(stage ? DEVSTAGE_PIXEL : DEVSTAGE_VERTEX, rec + off,
                                                  (int)(size - off), &p)))
        return nullptr;
    return p;
}

// A false result means the shader has to be made from source. It may leave dependencies in the
// slot; compile_shader and release clear them.
bool load_shader_cache(Shader *shader)
{
    G_ASSERT(shader);
    Shader *s = shader;
    TempString<260> path = get_shader_cache_path(s->name, s->defines);
    s->deps.remove(0, s->deps.size());
    if (!path.str[0])
        return false;
    FileInputStream in;
    if (!in.open(path, "rb"))
        return false;
    DynArray<uint8_t> block, vrec, prec;
    try
    {
        in.seekToEnd(0);
        uint32_t file_size = (uint32_t)in.tell();
        in.seekTo(0);
        uint32_t magic = 0;
        in.read(&magic, 4);
        if (magic != CACHE_MAGIC)
            return false;
        uint32_t sizes[3];
        in.read(sizes, sizeof(sizes));
        // Sizes are checked against the file before anything is allocated for them.
        if ((uint64_t)sizes[0] + sizes[1] + sizes[2] + 16 > file_size)
            return false;
        block.resize((int)sizes[0]);
        vrec.resize((int)sizes[1]);
        prec.resize((int)sizes[2]);
        in.read(block.data, (int)sizes[0]);
        in.read(vrec.data, (int)sizes[1]);
        in.read(prec.data, (int)sizes[2]);
    }
    catch (const InputStream::Exception &)
    {
        return false;
    }
    for (int pos = 0; pos < block.size() && block[pos];)
    {
        int end = pos;
        while (end < block.size() && block[end])
            end++;
        if (end >= block.size())
            break; // a path without its NUL
        if (end - pos >= 260)
        {
            s->deps.remove(0, s->deps.size());
            return false; // no path of the program is that long: a damaged cache
        }
        s->addDependency((const char *)block.data + pos);
        pos = end + 1;
    }
    // With a compiler, a source file newer than the cache makes the cache stale; an equal time is
    // accepted. Without one there is nothing to rebuild with, so the cache is used as it is.
    if (shader_compiler)
    {
        int64_t cache_time = get_file_time(path);
        for (int i = 0; i < s->deps.size(); i++)
            if (s->deps[i].time > cache_time)
                return false;
    }
    DevProgram *vs = program_from_record(s, vrec.data, (uint32_t)vrec.size(), 0);
    DevProgram *ps = vs ? program_from_record(s, prec.data, (uint32_t)prec.size(), 1) : nullptr;
    if (!vs || !ps)
    {
        // Just the vertex program can be left over here, since the pixel one is not tried without
        // it.
        dev_release_program(vs);
        return false;
    }
    s->vs = vs;
    s->ps = ps;
    debug("loaded shader '%s' from cache", s->name);
    return true;
}

/* ---------------- the table's interface ---------------- */

void load_shader_compiler()
{
    shader_compiler = dev_has_compiler();
    debug(shader_compiler ? "shader compiler available" : "no shader compiler");
}

/* ---------------- the shader workers ---------------- */

enum
{
    SHADER_QUEUED = 1,
    SHADER_WORKING,
    SHADER_FAILED
};

// While workers run it guards the two queues, pool_stop and the building field of the shaders. It
// is not held during a compile or a warm-up draw, so the other threads can go on meanwhile.
static std::mutex pool_mutex;
static std::condition_variable pool_work, pool_done;
static std::thread *pool_threads[DEV_MAX_WORKER_CONTEXTS];
static int pool_wanted, pool_size;
// pool_open means that shaders may be queued. pool_started means that opening contexts was tried,
// even if it gave none.
static bool pool_open, pool_started, pool_stop;
static DynArray<Shader *> pool_queue; // in the order of create_shader
static DynArray<Shader *> warm_queue; // made shaders whose first frame's draws are still to be made

static void shader_worker(int index)
{
    if (!dev_bind_worker_context(index))
        return; // the shaders wait for another worker or for their first use
    std::unique_lock<std::mutex> lock(pool_mutex);
    for (;;)
    {
        pool_work.wait(lock, [] { return pool_stop || pool_queue.size() > 0 || warm_queue.size() > 0; });
        // Compiles first: the device's thread may be waiting for one. The first frame's draws only prepare
        // the driver's code for later; the shader is usable meanwhile.
        if (pool_queue.size() == 0 && warm_queue.size() > 0)
        {
            // In the order the first frame draws them.
            int pick = 0;
            // The lowest rank wins, and on a tie the shader that was queued earlier.
            for (int i = 1; i < warm_queue.size(); i++)
                if (draw_state_rank(warm_queue[i]) < draw_state_rank(warm_queue[pick]))
                    pick = i;
            Shader *s = warm_queue[pick];
            warm_queue.remove(pick, 1);
            lock.unlock();
            warm_draw_states(s);
            dev_worker_finish();
            lock.lock();
            continue;
        }
        // The wait ended with both queues empty, so it was pool_stop that ended it. Queued shaders
        // would still have been compiled before this point.
        if (pool_queue.size() == 0)
            break;
        Shader *s = pool_queue[0];
        pool_queue.remove(0, 1);
        s->building = SHADER_WORKING;
        lock.unlock();
        bool ok = compile_shader(s);
        // Done before building changes, so a thread waiting for this shader can't go on until this
        // call has returned.
        dev_worker_finish();
        lock.lock();
        s->building = ok ? 0 : SHADER_FAILED;
        if (ok)
            warm_queue.insert(warm_queue.size(), 1, &s);
        pool_done.notify_all();
    }
    lock.unlock();
    dev_release_warm_objects();
    dev_unbind_worker_context();
}

// Returns once the shader is built, or stops the program if it failed. A shader still in the queue
// is taken out and compiled on the calling thread, which saves waiting behind the ones ahead of
// it; one a worker has begun is waited for.
void finish_shader(Shader *s)
{
    // With the pool closed no worker can change building, so it is read without the lock. A
    // failure left by a worker still goes on to be reported below.
    if (!pool_open && !s->building)
        return;
    std::unique_lock<std::mutex> lock(pool_mutex);
    if (s->building == SHADER_QUEUED)
    {
        for (int i = 0; i < pool_queue.size(); i++)
            if (pool_queue[i] == s)
            {
                pool_queue.remove(i, 1);
                break;
            }
        s->building = SHADER_WORKING;
        lock.unlock();
        bool ok = compile_shader(s);
        lock.lock();
        s->building = ok ? 0 : SHADER_FAILED;
        if (ok && pool_size > 0)
        {
            warm_queue.insert(warm_queue.size(), 1, &s);
            pool_work.notify_one();
        }
    }
    pool_done.wait(lock, [s] { return s->building != SHADER_WORKING; });
    // The failure is raised here, on the thread that needs the shader, and not on the worker that
    // met it.
    if (s->building == SHADER_FAILED)
    {
        s->building = 0;
        lock.unlock();
        s->release();
        fatal("can't create shader from %s'%s'", shader_compiler ? "" : "cache for ", s->name);
    }
}

// Ends the workers after the shader each has under way. The shaders still queued are made here first, or, at
// the device's close, given up (their slots are released with the rest).
static void stop_shader_workers(bool finish_queued)
{
    if (!pool_open)
        return;
    for (;;)
    {
        Shader *s = nullptr;
        {
            std::lock_guard<std::mutex> lock(pool_mutex);
            // Taken from the back, while the workers take from the front.
            if (pool_queue.size() > 0)
                s = pool_queue[pool_queue.size() - 1];
            if (s && !finish_queued)
            {
                pool_queue.remove(pool_queue.size() - 1, 1);
                s->building = 0;
                continue;
            }
        }
        if (!s)
            break;
        // The lock is free again here, so a worker may have taken the shader meanwhile;
        // finish_shader then waits for it.
        finish_shader(s);
    }
    {
        // The first frame's draws only help before that frame; the workers close after it.
        std::lock_guard<std::mutex> lock(pool_mutex);
        warm_queue.remove(0, warm_queue.size());
        pool_stop = true;
    }
    pool_work.notify_all();
    for (int i = 0; i < pool_size; i++)
    {
        pool_threads[i]->join();
        delete pool_threads[i];
        pool_threads[i] = nullptr;
    }
    pool_size = 0;
    pool_open = pool_started = false;
    // After the joins no thread uses the queues or a context, so both can go.
    pool_queue.~DynArray();
    new (&pool_queue) DynArray<Shader *>();
    warm_queue.~DynArray();
    new (&warm_queue) DynArray<Shader *>();
    dev_close_worker_contexts();
}

// The shaders made ahead from the kept list that nothing asked for (a world without lava never asks for its
// shader) are given up: those still queued, or with the workers stopped every one.
static void drop_unasked(bool workers_stopped)
{
    std::lock_guard<std::mutex> lock(pool_mutex);
    for (int i = 0; i < MAX_SHADERS; i++)
    {
        Shader &s = shaders[i];
        // While workers run, just the queued ones can be dropped: one in work is being written by
        // its worker, and a finished one may still be in warm_queue.
        if (s.refcount != 0 || s.empty() || (!workers_stopped && s.building != SHADER_QUEUED))
            continue;
        for (int j = 0; j < pool_queue.size(); j++)
            if (pool_queue[j] == &s)
            {
                pool_queue.remove(j, 1);
                break;
            }
        s.building = 0;
        s.release();
    }
}

void close_shader_workers()
{
    // The order matters. Dropping first saves compiling shaders that nobody asked for; the second
    // call, with the workers gone, also removes unasked ones that failed, so the loop below stops
    // the game only for shaders in use.
    drop_unasked(false);
    stop_shader_workers(true);
    drop_unasked(true);
    // A shader that failed on a worker stops the game here when nothing used it before.
    for (int i = 0; i < MAX_SHADERS; i++)
        if (shaders[i].building)
            finish_shader(&shaders[i]);
}

// A shader given up this way is not compiled on a later use: its building is 0, so finish_shader
// returns at once.
void cancel_shader_workers()
{
    stop_shader_workers(false);
}

static void name_slot(Shader *s, const char *name, const char *defines);
static bool start_shader_workers();

// A shader the kept states draw, compiled on the workers from now on unless its cache holds it (create_shader
// then loads it). Until create_shader asks for it the slot has no reference.
static void make_ahead(const char *name, const char *defines)
{
    // A file time other than 0 is taken as "the cache exists". With no free slot the shader is
    // simply not made ahead.
    if (find_shader(name, defines) || get_file_time(get_shader_cache_path(name, defines)) != 0)
        return;
    Shader *s = alloc_shader();
    if (!s)
        return;
    name_slot(s, name, defines);
    s->building = SHADER_QUEUED;
    std::lock_guard<std::mutex> lock(pool_mutex);
    pool_queue.insert(pool_queue.size(), 1, &s);
}

// Finishes a former pool first, so a count of 0 just closes it. The kept shaders are queued before
// any thread is started, which is why make_ahead can fill slots without the lock.
void open_shader_workers(int count)
{
    close_shader_workers();
    if (count > 0)
        load_draw_states();
    pool_wanted = count;
    pool_open = count > 0;
    pool_stop = false;
    if (!pool_open || !shader_compiler)
        return;
    for_each_kept_shader(make_ahead);
    // With no kept shader to compile, the start is left to create_shader.
    if (pool_queue.size() > 0 && !start_shader_workers())
    {
        // No worker context: each is made when asked for, on the calling thread.
        for (int i = 0; i < pool_queue.size(); i++)
        {
            pool_queue[i]->building = 0;
            pool_queue[i]->release();
        }
        pool_queue.remove(0, pool_queue.size());
        return;
    }
    pool_work.notify_all();
}

// The contexts and threads come with the first shader to compile: a start from a full cache needs none.
static bool start_shader_workers()
{
    if (!pool_started)
    {
        // Set even when no context can be opened, so this is tried once per pool and later calls
        // just return false.
        pool_started = true;
        pool_size = dev_open_worker_contexts(pool_wanted);
        for (int i = 0; i < pool_size; i++)
            pool_threads[i] = new std::thread(shader_worker, i);
    }
    return pool_size > 0;
}

static void name_slot(Shader *s, const char *name, const char *defines)
{
    {
        const int BS = 260;
        size_t l = strlen(name);
        G_ASSERT(l<BS);
        memcpy(s->name, name, l + 1);
    }
    {
        const int BS = 512;
        int l = define_list_length(defines);
        // The limit counts the final NUL, so the longest list allowed is 511 bytes.
        G_ASSERT(l<BS);
        if (defines && l > 1)
            memcpy(s->defines, defines, l);
        else
            s->defines[0] = 0;
        s->defines[l - 1] = 0;
    }
}

// Adds one reference, to be given back with destroy_shader; the same name and defines return the
// same slot. The result may still be queued, with no programs in it yet. When neither the cache
// nor a compile gives the programs, the program stops.
Shader *create_shader(const char *name, const char *defines)
{
    G_ASSERT(name);
    if (Shader *s = find_shader(name, defines))
    {
        s->refcount++;
        return s;
    }
    Shader *s = alloc_shader();
    if (!s)
        fatal("reached maximum shader count!");
    name_slot(s, name, defines);
    if (load_shader_cache(s))
    {
        s->refcount++;
        return s;
    }
    if (shader_compiler && pool_open && start_shader_workers())
    {
        // The reference is what tells drop_unasked that this queued shader is wanted.
        s->refcount++;
        std::lock_guard<std::mutex> lock(pool_mutex);
        s->building = SHADER_QUEUED;
        pool_queue.insert(pool_queue.size(), 1, &s);
        pool_work.notify_one();
        return s;
    }
    if (shader_compiler && compile_shader(s))
    {
        s->refcount++;
        return s;
    }
    s->release();
    fatal("can't create shader from %s'%s'", shader_compiler ? "" : "cache for ", name);
}

void destroy_shader(Shader *s)
{
    if (!s)
        return;
    G_ASSERT(s->refcount>0);
    // Must come before the release, or a worker could write its programs into a slot that was
    // already given back.
    finish_shader(s);
    if (--s->refcount == 0)
        s->release();
}

// The first use of a queued shader compiles it here, so this call can take long. Null unbinds both
// programs.
void set_shader(Shader *s)
{
    if (s)
        finish_shader(s);
    dev_set_vertex_program(s ? s->vs : nullptr);
    dev_set_pixel_program(s ? s->ps : nullptr);
}

void set_vs_consts(int first_register, const float *data, int count)
{
    // Both numbers count registers, and the range may end exactly at the limit.
    G_ASSERT(first_register >= 0 && count >= 0 && first_register + count <= DEV_VS_REGISTERS);
    dev_set_vs_constants(first_register, data, count);
}

void set_ps_consts(int first_register, const float *data, int count)
{
    G_ASSERT(first_register >= 0 && count >= 0 && first_register + count <= DEV_PS_REGISTERS);
    dev_set_ps_constants(first_register, data, count);
}

void reload_shaders()
{
    if (!shader_compiler)
        return;
    bool first = true;
    for (int i = 0; i < MAX_SHADERS; i++)
    {
        Shader &s = shaders[i];
        // Slots without a program are passed over: free ones, and those still queued or failed.
        if (!s.vs || !s.isOutdated())
            continue;
        // The error text is reset once, at the first outdated shader, so the messages of several
        // shaders add up, and an earlier text stays when nothing has changed.
        if (first)
        {
            first = false;
            shader_reload_active = true;
            set_error_message(nullptr);
        }
        // The old programs are kept until the new ones exist, so a typing error in the source
        // leaves the shader drawing as before. The dependency times were renewed by the attempt,
        // so it is not repeated on each call, unless no file could be opened at all.
        DevProgram *old_vs = s.vs, *old_ps = s.ps;
        s.vs = s.ps = nullptr;
        if (compile_shader(&s))
        {
            debug("reloaded shader '%s'", s.name);
            dev_release_program(old_vs);
            dev_release_program(old_ps);
        }
        else
        {
            TempString<300> msg;
            msg.format("FAILED to reload shader '%s'", s.name);
            append_error_message(msg, -1);
            dev_release_program(s.vs);
            dev_release_program(s.ps);
            s.vs = old_vs;
            s.ps = old_ps;
        }
    }
    shader_reload_active = false;
}

void close_shaders()
{
    // The workers write into the slots, so they have to end before anything is released. Slots are
    // then emptied whatever their reference count.
    stop_shader_workers(false);
    release_draw_states();
    for (int i = 0; i < MAX_SHADERS; i++)
    {
        shaders[i].building = 0; // failed on a worker: nothing waits for it any more
        shaders[i].release();
    }
    shader_compiler = false;
}
