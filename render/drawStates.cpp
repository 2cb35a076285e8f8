// The draw states up to the first frame: kept in a file, drawn on the shader workers, recorded at each start.
#include "render/drawStates.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>

#include "cont/dynArray.h"
#include "platform/debug.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "render/d3d_shaders.h"
#include "render/gfxSettings.h"
#include "render/glDevice.h"

namespace
{

// Read only when the list in the cache can't be used.
const char KEPT_FILE[] = "first_frame.states";
const char CACHE_FILE[] = "cache/first_frame.states";
// The state is stored as plain 32-bit words, so its size must be a multiple of four.
const int WORDS = sizeof(DevDrawState) / 4;
static_assert(sizeof(DevDrawState) % 4 == 0);

struct KeptState
{
    char name[260];
    char defines[512]; // as Shader::defines: pairs of NUL-ended strings, then a NUL
    DevDrawState state;
    uint32_t qualities; // a bit for each graphics quality that drew the state; 0: not known (any)
};

DynArray<KeptState> kept;     // read at start-up; read-only while the workers run
DynArray<KeptState> recorded; // this start's, on the device's thread
std::atomic<bool> warm_cancelled;  // the first frame was presented: the workers' draws are of no more use

// The define lists contain NULs, so strcmp would stop after the first string. The lengths are
// compared first, then all the bytes.
bool same_shader(const KeptState &k, const char *name, const char *defines)
{
    const int n = define_list_length(defines);
    return strcmp(k.name, name) == 0 && define_list_length(k.defines) == n && memcmp(k.defines, defines, n) == 0;
}

// Leaves the qualities out, so one state drawn at several qualities is one entry with several
// bits.
bool same(const KeptState &a, const KeptState &b)
{
    return same_shader(a, b.name, b.defines) && memcmp(&a.state, &b.state, sizeof(DevDrawState)) == 0;
}

int find(const DynArray<KeptState> &list, const KeptState &k)
{
    for (int i = 0; i < list.size(); i++)
        if (same(list[i], k))
            return i;
    return -1;
}

bool holds(const DynArray<KeptState> &list, const KeptState &k) { return find(list, k) >= 0; }

// Quality 2 gives 4. Outside 0..31 the shift would be undefined, so the result is 0, which means
// not known.
uint32_t quality_bit() { return gfx_quality >= 0 && gfx_quality < 32 ? 1u << gfx_quality : 0; }

// With qualities 5 a state counts as drawn at levels 0 and 2 but not at 1; with 0 it counts for
// every level.
bool drawn_at(const KeptState &k, uint32_t bit) { return !k.qualities || (k.qualities & bit); }

// Lower case only, which is what write_states() produces.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One line of the file; false when it is not a state of this build's layout.
bool parse_line(char *line, KeptState &k)
{
    // Clearing comes first: the define list and the qualities rely on zeros where the line says
    // nothing. The line itself is cut up in place by strtok_r.
    memset(&k, 0, sizeof(k));
    char *save = nullptr;
    char *name = strtok_r(line, " \t", &save);
    char *defines = strtok_r(nullptr, " \t", &save);
    if (!name || !defines || strlen(name) >= sizeof(k.name))
        return false;
    memcpy(k.name, name, strlen(name) + 1);
    // A dash stands for an empty define list, which would otherwise leave no word to read.
    if (strcmp(defines, "-") != 0)
    {
        const size_t n = strlen(defines);
        // Two digits make one byte: 4100310000 becomes "A", "1" and the closing empty string, five
        // bytes in all.
        if (n % 2 || n / 2 >= sizeof(k.defines))
            return false;
        for (size_t i = 0; i < n / 2; i++)
        {
            const int hi = hex_digit(defines[2 * i]), lo = hex_digit(defines[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            k.defines[i] = (char)(hi * 16 + lo);
        }
        // A define list ends with an empty string; one that does not would be read past its end.
        if (n < 2 || k.defines[n / 2 - 1] != 0 || (n >= 4 && k.defines[n / 2 - 2] != 0))
            return false;
    }
    // The writer leaves out zero words, so those not mentioned must start as zero.
    uint32_t words[WORDS] = {};
    while (char *w = strtok_r(nullptr, " \t\r\n", &save))
    {
        char *end = nullptr;
        // q is not a hexadecimal digit, so this word can't be mistaken for an index.
        if (w[0] == 'q')
        {
            k.qualities = (uint32_t)strtoul(w + 1, &end, 16);
            if (end == w + 1 || *end)
                return false;
            continue;
        }
        // Index and value are both hexadecimal: c:10 sets word 12 to 16. The index is checked
        // before it is used to write.
        const unsigned long index = strtoul(w, &end, 16);
        if (*end != ':' || index >= (unsigned long)WORDS)
            return false;
        char *value_end = nullptr;
        words[index] = (uint32_t)strtoul(end + 1, &value_end, 16);
        if (*value_end)
            return false;
    }
    memcpy(&k.state, words, sizeof(words));
    return true;
}

// False when the file can't be read or its first line doesn't match. A bad line further down is
// only skipped, so the result can be true with an empty list.
bool read_states(const char *path, DynArray<KeptState> &out)
{
    DynArray<uint8_t> data;
    if (!read_whole_file(make_full_path(path), data))
        return false;
    // Appends the terminator that strtok_r needs. The text pointer is taken afterwards because the
    // insertion may move the data.
    data.insert(data.size(), 1, (const uint8_t *)"");
    char *text = (char *)data.data;
    char head[64];
    // The size of the state is part of the first line, which turns away a list written for a state
    // of a different size.
    snprintf(head, sizeof(head), "draw states 1 %d", (int)sizeof(DevDrawState));
    char *save = nullptr;
    char *line = strtok_r(text, "\n", &save);
    if (!line || strncmp(line, head, strlen(head)) != 0)
    {
        debug("%s: not a list of this build's draw states", path);
        return false;
    }
    while ((line = strtok_r(nullptr, "\n", &save)))
    {
        KeptState k;
        if (!parse_line(line, k))
            continue;
        // Duplicates are merged: qualities 1 and 4 become 5. If either is 0 the result is 0, since
        // a state good for any quality must not be narrowed.
        const int at = find(out, k);
        if (at < 0)
            out.insert(out.size(), 1, &k);
        else if (out[at].qualities && k.qualities)
            out[at].qualities |= k.qualities;
        else
            out[at].qualities = 0;
    }
    return true;
}

// Writes the form parse_line() reads. A failure is only logged; the result of mkdir is ignored, as
// the folder usually exists already.
void write_states(const DynArray<KeptState> &list)
{
    mkdir(make_full_path("cache"), 0755);
    TempString<260> path = make_full_path(CACHE_FILE);
    char why[512];
    if (!write_whole_file(path, [&](OutputStream &out) {
            char buf[64];
            int n = snprintf(buf, sizeof(buf), "draw states 1 %d\n", (int)sizeof(DevDrawState));
            out.write(buf, n);
            for (int i = 0; i < list.size(); i++)
            {
                const KeptState &k = list[i];
                out.write(k.name, (int)strlen(k.name));
                out.write(" ", 1);
                const int dl = define_list_length(k.defines);
                if (dl <= 1)
                    out.write("-", 1);
                for (int j = 0; j < dl && dl > 1; j++)
                {
                    n = snprintf(buf, sizeof(buf), "%02x", (unsigned char)k.defines[j]);
                    out.write(buf, n);
                }
                uint32_t words[WORDS];
                memcpy(words, &k.state, sizeof(words));
                // Zero words are left out to keep the lines short; parse_line() fills them in
                // again.
                for (int j = 0; j < WORDS; j++)
                    if (words[j])
                    {
                        n = snprintf(buf, sizeof(buf), " %x:%x", j, words[j]);
                        out.write(buf, n);
                    }
                // Without a q word the state reads back with qualities 0, that is, good for any.
                if (k.qualities)
                {
                    n = snprintf(buf, sizeof(buf), " q%x", k.qualities);
                    out.write(buf, n);
                }
                out.write("\n", 1);
            }
        }, why, sizeof(why)))
        debug("can't write '%s': %s", path.str, why);
}

// Called through the sink for a draw. Programs that belong to no shader are passed over, as there
// would be no name to find them by at the next start.
void record_draw(const DevDrawState &state, DevProgram *vs, DevProgram *ps)
{
    const Shader *s = shader_of_programs(vs, ps);
    // A name with a blank would not read back as one word.
    if (!s || strpbrk(s->name, " \t\r\n"))
        return;
    KeptState k;
    memset(&k, 0, sizeof(k));
    memcpy(k.name, s->name, strlen(s->name) + 1);
    memcpy(k.defines, s->defines, define_list_length(s->defines));
    k.state = state;
    k.qualities = quality_bit();
    if (!holds(recorded, k))
        recorded.insert(recorded.size(), 1, &k);
}

// Set once the main loop is about to start: its first present ends the record.
bool record_armed;

// Presents before the main loop are ignored. The first one after arming stops the recording, ends
// the workers, merges the new states into the kept list and frees both lists.
void frame_presented()
{
    if (!record_armed)
        return;
    record_armed = false;
    dev_set_draw_sink(nullptr);
    // The workers read the kept list: they end before it changes.
    warm_cancelled = true;
    close_shader_workers();
    int missing = 0;
    for (int i = 0; i < recorded.size(); i++)
    {
        // A state not yet kept is added, and a kept one drawn at a new quality gains its bit. Both
        // count as missing, so that the file is rewritten; anything else is skipped.
        const int at = find(kept, recorded[i]);
        if (at < 0)
            kept.insert(kept.size(), 1, &recorded[i]);
        else if (!drawn_at(kept[at], recorded[i].qualities))
            kept[at].qualities |= recorded[i].qualities;
        else
            continue;
        missing++;
    }
    debug("first frame: %d draw states since the start, %d not kept", recorded.size(), missing);
    if (missing)
        write_states(kept);
    // From here on the kept list is empty, so draw_state_rank() gives 0 for any shader.
    release_draw_states();
}

const DevDrawSink start_sink = {record_draw, frame_presented};

} // namespace

// Starts from empty lists and lifts an earlier cancellation, without which warm_draw_states()
// would stop at once.
void load_draw_states()
{
    release_draw_states();
    warm_cancelled = false;
    if (!read_states(CACHE_FILE, kept))
        read_states(KEPT_FILE, kept);
}

// Tries the kept states of this shader that fit the current quality. The cancel flag is looked at
// before each entry, so closing the workers needn't wait for the whole list.
void warm_draw_states(Shader *s)
{
    int made = 0, refused = 0;
    const uint32_t bit = quality_bit();
    for (int i = 0; i < kept.size() && !warm_cancelled; i++)
        if (same_shader(kept[i], s->name, s->defines) && drawn_at(kept[i], bit))
            dev_warm_draw(kept[i].state, s->vs, s->ps) ? made++ : refused++;
    if (refused)
        debug("shader '%s': %d of its %d kept draw states refused", s->name, refused, made + refused);
}

// The position of the shader's first fitting state in the list. A shader without one gets the
// list's size, which places it behind all those that have one.
int draw_state_rank(const Shader *s)
{
    const uint32_t bit = quality_bit();
    for (int i = 0; i < kept.size(); i++)
        if (same_shader(kept[i], s->name, s->defines) && drawn_at(kept[i], bit))
            return i;
    return kept.size();
}

void for_each_kept_shader(void (*fn)(const char *name, const char *defines))
{
    const uint32_t bit = quality_bit();
    for (int i = 0; i < kept.size(); i++)
    {
        if (!drawn_at(kept[i], bit))
            continue;
        bool earlier = false;
        // Calls fn once for each shader and define list, at its first fitting entry. Earlier
        // entries of another quality don't count, or the shader would be missed altogether.
        for (int j = 0; j < i && !earlier; j++)
            earlier = drawn_at(kept[j], bit) && same_shader(kept[j], kept[i].name, kept[i].defines);
        if (!earlier)
            fn(kept[i].name, kept[i].defines);
    }
}

void record_draw_states()
{
    // A list that is already loaded is kept; loading again would release it first.
    if (kept.size() == 0)
        load_draw_states();
    // Destroying the array and constructing it anew in place frees its storage and leaves it
    // empty.
    recorded.~DynArray();
    new (&recorded) DynArray<KeptState>();
    // Presents during loading must not end the record, so it stays unarmed until
    // record_first_frame_states().
    record_armed = false;
    dev_set_draw_sink(&start_sink);
}

void record_first_frame_states()
{
    record_armed = true;
}

// Must not run while workers still read the kept list; frame_presented() closes them beforehand.
void release_draw_states()
{
    kept.~DynArray();
    new (&kept) DynArray<KeptState>();
    recorded.~DynArray();
    new (&recorded) DynArray<KeptState>();
}
