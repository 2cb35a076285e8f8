// Developer command messages: parsing through a memory stream, and the parameter lookups.
#include "game/devMessage.h"

#include <cstdio>
#include <cstring>

#include "misc/heap.h"

// A binary message is turned into a command name and a list of typed parameters, which callers
// then query by name and type. Parsing appends a zeroed parameter before reading into it, so a
// read that throws part-way leaves a list that can still be destroyed. Texts are allocated while
// parsing and freed here. A pointer from the string lookup is therefore valid only as long as its
// list.
DevParamList::~DevParamList()
{
    for (DevParam &p : items)
        if (p.type == 's' && p.value.s)
            dlfree(p.value.s);
}

DevParam &DevParamList::add()
{
    DevParam p;
    memset(&p, 0, sizeof(p));
    return items.append(p);
}

bool DevCommandName::is(const char *name) const
{
    // Comparing lengths first keeps memcmp within both texts and rejects a mere prefix.
    size_t l = strlen(name);
    return size_t(len) == l && memcmp(text, name, l) == 0;
}

static int read_u8(InputStream &in)
{
    unsigned char b;
    in.read(&b, 1);
    return b;
}

// u8 length and that many bytes into a 256-byte buffer.
static int read_short_text(InputStream &in, char *out)
{
    // One length byte gives at most 255, so the terminator lands at index 255 at the latest.
    int n = read_u8(in);
    in.read(out, n);
    out[n] = 0;
    return n;
}

void read_dev_message(const void *data, int length, DevCommandName &command, DevParamList &params)
{
    MemoryInputStream in(data, length);
    command.len = read_short_text(in, command.text);
    while (in.tell() < length)
    {
        // The reference is used only until the next add(), which may move the array's storage.
        DevParam &p = params.add();
        p.nameLen = read_short_text(in, p.name);
        unsigned char type;
        in.read(&type, 1);
        switch (type)
        {
        case 'i':
            in.read(&p.value.i, 4);
            // The type is set after the value has been read, so a value cut short keeps type 0.
            p.type = 'i';
            break;
        case 'd':
            in.read(&p.value.d, 8);
            p.type = 'd';
            break;
        case 's':
        {
            char text[256];
            int n = read_short_text(in, text);
            p.value.s = (char *)dlmalloc(size_t(n) + 1);
            memcpy(p.value.s, text, size_t(n) + 1);
            p.type = 's';
            break;
        }
        default:
        {
            char msg[64];
            snprintf(msg, sizeof(msg), "unknown value type '%c'", type);
            // The type byte has already been consumed, hence the step back by one to report its
            // own position.
            throw InputStream::Exception(msg, in.tell() - 1);
        }
        }
    }
}

static const DevParam &find_param(const DevParamList &params, const char *name)
{
    size_t l = strlen(name);
    for (const DevParam &p : params)
        if (size_t(p.nameLen) == l && memcmp(p.name, name, l) == 0)
            return p;
    char msg[300];
    snprintf(msg, sizeof(msg), "expected param '%s'", name);
    throw InputStream::Exception(msg, -1);
}

[[noreturn]] static void wrong_type(const char *kind, const char *name)
{
    char msg[300];
    snprintf(msg, sizeof(msg), "expected %s value for param '%s'", kind, name);
    throw InputStream::Exception(msg, -1);
}

int get_dev_param_int(const DevParamList &params, const char *name)
{
    const DevParam &p = find_param(params, name);
    if (p.type != 'i')
        wrong_type("int", name);
    return p.value.i;
}

double get_dev_param_double(const DevParamList &params, const char *name)
{
    const DevParam &p = find_param(params, name);
    // An int 3 is returned as 3.0; the reverse, a double read as an int, is refused.
    if (p.type == 'i')
        return p.value.i;
    if (p.type != 'd')
        wrong_type("double", name);
    return p.value.d;
}

const char *get_dev_param_string(const DevParamList &params, const char *name)
{
    const DevParam &p = find_param(params, name);
    if (p.type != 's')
        wrong_type("string", name);
    return p.value.s;
}
