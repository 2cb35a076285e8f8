// Module load and unload, the source watch list, the rebuild command and the hot swap.
#include "game/moduleRebuild.h"

#include <ctype.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/gameobjHost.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "render/visualLog.h"
#include "terrain/worldScript.h"

void *gameobj_module = nullptr;
char gameobj_source_dir[260] = "";
char gameobj_root_source[260] = "";
DynArray<GameObjSource> gameobj_sources;
FILE *gameobj_rebuild_pipe = nullptr;
int64_t gameobj_rebuild_start = 0;
bool force_gameobj_reload = false;

static pid_t rebuild_pid = -1;
static char rebuild_line[1024];
static int rebuild_line_len = 0;

static const char *const MODULE_FILE = "gameobj.dll";
static const char *const NEW_MODULE_FILE = "gameobj_new.dll";

static void free_sources()
{
    gameobj_sources = DynArray<GameObjSource>();
}

static void free_module()
{
    if (!gameobj_module)
        return;
    unlink_gameobj();
    free_library(gameobj_module);
    gameobj_module = nullptr;
}

void init_gameobj_module(const char *sourceDir, const char *rootFile)
{
    free_module();
    free_sources();
    // TempString asserts "l<BS" for a text that does not fit.
    TempString<260> dir(sourceDir);
    char root[600];
    snprintf(root, sizeof(root), "%s%s", dir.str, rootFile ? rootFile : "");
    TempString<260> rootPath(root);
    memcpy(gameobj_source_dir, dir.str, sizeof(gameobj_source_dir));
    memcpy(gameobj_root_source, rootPath.str, sizeof(gameobj_root_source));

    if (!load_gameobj_module(MODULE_FILE))
        fatal("can't load gameobj.dll");
    scan_gameobj_source(gameobj_root_source);
}

void close_gameobj_module()
{
    unload_gameobj_module();
    free_sources();
}

void unload_gameobj_module() { free_module(); }

bool load_gameobj_module(const char *path)
{
    gameobj_module = load_library(make_full_path(path).str);
    if (!gameobj_module)
    {
        if (const char *e = dlerror())
            debug("%s", e);
        return false;
    }
    link_gameobj(gameobj_module);
    return true;
}

/* ---------------- source watch list ---------------- */

int find_gameobj_source(const char *fullPath)
{
    for (int i = 0; i < gameobj_sources.size(); i++)
        if (strcasecmp(gameobj_sources[i].path, fullPath) == 0)
            return i;
    return -1;
}

void scan_gameobj_source(const char *path)
{
    TempString<260> full = make_full_path(path);
    if (!full.str[0] || find_gameobj_source(full.str) >= 0)
        return;
    FILE *f = fopen(full.str, "rt");
    if (!f)
        return;
    // Recorded before its imports are read, so import cycles end.
    GameObjSource &rec = gameobj_sources.append(GameObjSource{});
    memcpy(rec.path, full.str, sizeof(rec.path));
    rec.time = uint64_t(get_file_time(full.str));

    char line[256];
    while (fgets(line, sizeof(line), f))
    {
        if (strncmp(line, "import ", 7) != 0)
            continue;
        const char *p = line + 7;
        while (*p == ' ' || *p == '\t')
            p++;
        char name[256];
        size_t n = strlen(gameobj_source_dir);
        if (n >= sizeof(name))
            continue;
        memcpy(name, gameobj_source_dir, n);
        for (; *p && !strchr(" \t\n\r", *p) && n < sizeof(name) - 1; p++)
            name[n++] = *p == '.' ? '/' : *p;
        if (n + 3 >= sizeof(name))
            continue;
        memcpy(name + n, ".ls", 4);
        scan_gameobj_source(name);
    }
    fclose(f);
}

bool gameobj_sources_changed()
{
    for (const GameObjSource &s : gameobj_sources)
        if (uint64_t(get_file_time(s.path)) != s.time)
            return true;
    return false;
}

static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

bool has_error_word(const char *line)
{
    for (const char *p = line; *p; p++)
    {
        if (strncasecmp(p, "error", 5) != 0 || (p > line && is_word_char(p[-1])))
            continue;
        const char *after = p + 5;
        if (*after == 's' || *after == 'S')
            after++;
        if (!is_word_char(*after))
            return true;
    }
    return false;
}

/* ---------------- rebuild command ---------------- */

// Runs "/bin/sh script" with its output (standard error too) on a pipe; the command line is never
// assembled as shell text, so a path with blanks or shell characters is passed as it is.
static FILE *start_rebuild(const char *script, const char *dir)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]), close(fds[1]);
        return nullptr;
    }
    if (pid == 0)
    {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]), close(fds[1]);
        if (dir[0] && chdir(dir) != 0)
            _exit(127);
        execl("/bin/sh", "sh", script, (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    FILE *f = fdopen(fds[0], "r");
    if (!f)
    {
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    rebuild_pid = pid;
    return f;
}

static void emit_rebuild_line()
{
    rebuild_line[rebuild_line_len] = 0;
    fputs(rebuild_line, stdout);
    fflush(stdout);
    if (has_error_word(rebuild_line))
        append_error_message(rebuild_line, rebuild_line_len);
    rebuild_line_len = 0;
}

// Forwards the bytes already available; a line is emitted at its line feed or at 1023 characters,
// so a partial line never makes the game wait. True once the output has ended.
static bool pump_rebuild_output()
{
    while (get_pipe_bytes_available(gameobj_rebuild_pipe) > 0)
    {
        int c = fgetc(gameobj_rebuild_pipe);
        if (c == EOF)
            break;
        rebuild_line[rebuild_line_len++] = char(c);
        if (c == '\n' || rebuild_line_len == int(sizeof(rebuild_line)) - 1)
            emit_rebuild_line();
    }
    if (!feof(gameobj_rebuild_pipe) && !ferror(gameobj_rebuild_pipe))
        return false;
    if (rebuild_line_len)
        emit_rebuild_line();
    return true;
}

static int finish_rebuild()
{
    fclose(gameobj_rebuild_pipe);
    gameobj_rebuild_pipe = nullptr;
    int status = 0, code = -1;
    if (rebuild_pid > 0 && waitpid(rebuild_pid, &status, 0) == rebuild_pid)
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    rebuild_pid = -1;
    return code;
}

bool update_gameobj_rebuild()
{
    if (gameobj_rebuild_pipe)
    {
        if (!pump_rebuild_output())
            return true;
        int code = finish_rebuild();
        if (code != 0 || has_error_message())
        {
            const char *msg = "gameobj rebuild failed!!!";
            append_error_message(msg, int(strlen(msg)));
            debug("!!! failed to rebuild gameobj DLL (code %d)", code);
            return false;
        }
        debug("=== DLL rebuild done in %d ms", get_time_msec(get_ref_time() - gameobj_rebuild_start));
        return false;
    }
    if (!gameobj_sources_changed())
        return false;

    free_sources();
    scan_gameobj_source(gameobj_root_source);
    set_error_message(nullptr);
    debug("=== rebuilding gameobj DLL");
    TempString<260> dir = make_full_path(gameobj_source_dir);
    char script_name[300];
    snprintf(script_name, sizeof(script_name), "%srebuild_dll.bat", gameobj_source_dir);
    TempString<260> script = make_full_path(script_name);
    gameobj_rebuild_start = get_ref_time();
    gameobj_rebuild_pipe = start_rebuild(script.str, dir.str);
    if (!gameobj_rebuild_pipe)
    {
        debug("!!! Error starting DLL rebuild");
        return true;
    }
    pump_rebuild_output(); // an end already reached is reported by the next call
    return true;
}

/* ---------------- hot swap ---------------- */

// A rebuilt file that failed, by its time, so that it is not tried again every second.
static int64_t failed_new_module_time = 0;

static void reload_current_module()
{
    free_module();
    if (!load_gameobj_module(MODULE_FILE))
        fatal("can't load gameobj.dll");
}

// The rebuilt file is loaded before the old module is let go and replaces "gameobj.dll" only once it
// is linked, so a file that does not load leaves the running module and its file as they were.
bool reload_gameobj(bool force)
{
    if (update_gameobj_rebuild())
        return false;
    if (force)
    {
        reload_current_module();
        debug("gameobj reload %s", "ok");
        return true;
    }
    TempString<260> cur = make_full_path(MODULE_FILE), next = make_full_path(NEW_MODULE_FILE);
    int64_t t = get_file_time(next.str);
    if (t == 0 || t == failed_new_module_time)
        return false;

    void *lib = load_library(next.str);
    if (!lib)
    {
        if (const char *e = dlerror())
            debug("%s", e);
        failed_new_module_time = t;
        debug("gameobj reload %s", "failed");
        return false;
    }
    free_module();
    gameobj_module = lib;
    link_gameobj(lib);
    // rename replaces "gameobj.dll" in one step: one of the two files is always in place.
    if (rename(next.str, cur.str) != 0)
    {
        failed_new_module_time = t;
        reload_current_module();
        debug("gameobj reload %s", "failed");
        rebind_gameobj_script(); // the script still held the bindings of the module just freed
        return false;
    }
    failed_new_module_time = 0;
    debug("gameobj reload %s", "ok");
    return true;
}
