// Script value serialisation: the writer over OutputStream and the reader over InputStream.
#include "squirrel/sqSerialize.h"

#include <cstdint>
#include <cstdio>

#include "cont/dynArray.h"

using sqbind::SqObject;

// Turns a script value into bytes and back by walking it recursively. save_data lets Writer emit a
// type byte and then the payload, where containers hold further values of the same form; load_data
// runs Reader over that layout and leaves the rebuilt value on the stack. Both sides share these
// type bytes, so changing a number breaks data already saved. Errors leave as exceptions from any
// depth, and the StackGuard in each entry function then drops the half-finished stack.
enum
{
    SER_NULL = 0,
    SER_BOOL = 1,
    SER_STRING = 2,
    SER_INTEGER = 3,
    SER_FLOAT = 4,
    SER_ARRAY = 5,
    SER_TABLE = 6,
};

// Nesting deeper than this is refused on both sides: it bounds the native recursion.
static const int max_depth = 256;

/* ---------------- writing ---------------- */

struct Writer
{
    HSQUIRRELVM vm;
    OutputStream &s;
    // Follows the current nesting path only, so an array reachable twice side by side is no cycle:
    // it is written twice and loads as two separate arrays.
    DynArray<SQRawObjectVal> open; // containers being written, to refuse cycles

    void byte(int b)
    {
        unsigned char c = (unsigned char)b;
        s.write(&c, 1);
    }
    void u32(uint32_t v)
    {
        unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                              (unsigned char)(v >> 24)};
        s.write(b, 4);
    }

    // Marks the container at idx as open; the caller lowers open.count when it is done. The limit
    // is checked before adding, so 256 nested containers pass and the 257th throws.
    void enter(SQInteger idx)
    {
        HSQOBJECT o;
        sq_getstackobj(vm, idx, &o);
        for (SQRawObjectVal p : open)
            if (p == o._unVal.raw)
                throw OutputStream::Exception("cyclic or too deep value", -1);
        if (open.count >= max_depth)
            throw OutputStream::Exception("cyclic or too deep value", -1);
        open.append(o._unVal.raw);
    }

    // Writes the value at idx, which must be counted from the bottom: items are pushed while idx
    // is still in use, and a negative index would then name another slot.
    void value(SQInteger idx)
    {
        SQObjectType t = sq_gettype(vm, idx);
        switch (t)
        {
        case OT_NULL: byte(SER_NULL); return;
        case OT_BOOL:
        {
            SQBool b = SQFalse;
            sq_getbool(vm, idx, &b);
            byte(SER_BOOL);
            byte(b ? 1 : 0);
            return;
        }
        case OT_INTEGER:
        {
            SQInteger i = 0;
            sq_getinteger(vm, idx, &i);
            byte(SER_INTEGER);
            u32((uint32_t)i);
            return;
        }
        case OT_FLOAT:
        {
            SQFloat f = 0;
            sq_getfloat(vm, idx, &f);
            uint32_t u;
            memcpy(&u, &f, 4);
            byte(SER_FLOAT);
            u32(u);
            return;
        }
        case OT_STRING:
        {
            const SQChar *str = nullptr;
            SQInteger n = 0;
            sq_getstringandsize(vm, idx, &str, &n);
            byte(SER_STRING);
            // The length goes first and no terminator follows, so text with zero bytes inside
            // survives.
            u32((uint32_t)n);
            s.write(str, (int)n);
            return;
        }
        case OT_ARRAY:
        {
            enter(idx);
            SQInteger n = sq_getsize(vm, idx);
            byte(SER_ARRAY);
            u32((uint32_t)n);
            for (SQInteger i = 0; i < n; i++)
            {
                sq_pushinteger(vm, i);
                if (SQ_FAILED(sq_get(vm, idx)))
                    throw sqbind::SquirrelError(vm);
                value(sq_gettop(vm));
                sq_poptop(vm);
            }
            open.count--;
            return;
        }
        case OT_TABLE:
        {
            enter(idx);
            byte(SER_TABLE);
            // The number of pairs is known only after the walk, so a zero holds its place. For a
            // table with a = 1 at the start of a stream, the count sits at 1, the key at 5 to 10
            // and the value at 11 to 15; the count is then filled in at 1 and the stream returns
            // to 16.
            int at = s.tell();
            u32(0);
            uint32_t count = 0;
            sq_pushnull(vm);
            while (SQ_SUCCEEDED(sq_next(vm, idx)))
            {
                SQInteger top = sq_gettop(vm);
                // sq_next leaves the iterator below the pair and the key under the value; popping
                // two brings the iterator back to the top for the next step.
                value(top - 1);
                value(top);
                sq_pop(vm, 2);
                count++;
            }
            sq_poptop(vm);
            int end = s.tell();
            s.seekTo(at);
            u32(count);
            s.seekTo(end);
            open.count--;
            return;
        }
        default:
        {
            char msg[64];
            snprintf(msg, sizeof(msg), "unsupported Squirrel data type %X", (unsigned)t);
            throw OutputStream::Exception(msg, -1);
        }
        }
    }
};

void save_data(const SqObject &value, OutputStream &stream)
{
    Writer w{value.vm, stream, {}};
    if (!value.vm)
    {
        // A value that holds no reference in a VM: null, or a number or bool made natively.
        switch (value.type())
        {
        case OT_NULL: w.byte(SER_NULL); return;
        case OT_BOOL: w.byte(SER_BOOL), w.byte(sq_objtobool(&value.o) ? 1 : 0); return;
        case OT_INTEGER: w.byte(SER_INTEGER), w.u32((uint32_t)sq_objtointeger(&value.o)); return;
        case OT_FLOAT:
        {
            SQFloat f = sq_objtofloat(&value.o);
            uint32_t u;
            memcpy(&u, &f, 4);
            w.byte(SER_FLOAT), w.u32(u);
            return;
        }
        default:
        {
            char msg[64];
            snprintf(msg, sizeof(msg), "unsupported Squirrel data type %X", (unsigned)value.type());
            throw OutputStream::Exception(msg, -1);
        }
        }
    }
    sqbind::StackGuard g(value.vm);
    value.push(value.vm);
    w.value(sq_gettop(value.vm));
}

/* ---------------- reading ---------------- */

struct Reader
{
    HSQUIRRELVM vm;
    InputStream &s;
    int end; // stream size: no length or count may promise more bytes than remain

    int byte()
    {
        unsigned char c;
        s.read(&c, 1);
        return c;
    }
    uint32_t u32()
    {
        unsigned char b[4];
        s.read(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    // A length or count of items each taking at least unit bytes.
    int count(int unit)
    {
        uint32_t n = u32();
        long long remaining = (long long)end - s.tell();
        // The product is formed in 64 bits, so a huge count cannot wrap round and pass. With 8
        // bytes left, a table count of 5 needs at least 10 and throws before the table is created.
        if ((long long)n * unit > remaining)
            throw InputStream::Exception("damaged Squirrel data (length beyond the end)", s.tell());
        return (int)n;
    }

    // Pushes one value.
    void value(int depth)
    {
        // The outermost value has depth 0, so an item inside 256 nested containers arrives with
        // depth 256 and is still accepted, matching the deepest value Writer produces.
        if (depth > max_depth)
            throw InputStream::Exception("damaged Squirrel data (too deep)", s.tell());
        int type = byte();
        switch (type)
        {
        case SER_NULL: sq_pushnull(vm); return;
        case SER_BOOL: sq_pushbool(vm, byte() ? SQTrue : SQFalse); return;
        case SER_INTEGER: sq_pushinteger(vm, (SQInteger)u32()); return;
        case SER_FLOAT:
        {
            uint32_t u = u32();
            float f;
            memcpy(&f, &u, 4);
            sq_pushfloat(vm, f);
            return;
        }
        case SER_STRING:
        {
            int n = count(1);
            SQChar *buf = sq_getscratchpad(vm, n);
            if (n)
                s.read(buf, n);
            sq_pushstring(vm, buf, n);
            return;
        }
        case SER_ARRAY:
        {
            int n = count(1);
            // Created at full length with nulls, so sq_set below finds each index in place.
            sq_newarray(vm, n);
            SQInteger arr = sq_gettop(vm);
            for (int i = 0; i < n; i++)
            {
                sq_pushinteger(vm, i);
                value(depth + 1);
                if (SQ_FAILED(sq_set(vm, arr)))
                    throw InputStream::Exception("damaged Squirrel data (array item)", s.tell());
            }
            return;
        }
        case SER_TABLE:
        {
            int n = count(2);
            sq_newtableex(vm, n);
            SQInteger tab = sq_gettop(vm);
            for (int i = 0; i < n; i++)
            {
                value(depth + 1);
                value(depth + 1);
                // sq_newslot pops key and value and replaces an existing key, so with duplicates
                // the last pair wins.
                if (SQ_FAILED(sq_newslot(vm, tab, SQFalse)))
                    throw InputStream::Exception("damaged Squirrel data (table key)", s.tell());
            }
            return;
        }
        default: throw InputStream::Exception("unknown Squirrel data type", -1);
        }
    }
};

SqObject load_data(InputStream &stream, HSQUIRRELVM vm)
{
    // The size is found by seeking to the end and back. Only one value is then read, leaving the
    // stream right behind it, so values written in a row can be loaded in a row.
    int pos = stream.tell();
    stream.seekToEnd(0);
    int end = stream.tell();
    stream.seekTo(pos);
    sqbind::StackGuard g(vm);
    Reader r{vm, stream, end};
    r.value(0);
    SqObject o;
    // Takes a reference before the guard drops the stack slot, which may hold the only other one.
    o.fromStack(vm, -1);
    return o;
}
