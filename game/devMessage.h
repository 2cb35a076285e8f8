// Developer command messages: one command name and its typed parameters, parsed from one binary message.
#pragma once

#include "cont/dynArray.h"
#include "platform/streams.h"

/*  A message, little-endian, bounded by its length:
      command name: u8 length n, n bytes
      parameters up to the end: name (u8 length, bytes), type byte 'i' / 'd' / 's', value
        'i' int32, 'd' IEEE double, 's' u8 length n and n bytes
    Names and texts carry no terminator; they are kept with their lengths, so a zero byte inside one never
    makes it equal to a shorter name. */

struct DevParam
{
    char name[256]; // terminated
    int nameLen;
    union
    {
        int i;
        double d;
        char *s; // owned, on the shared heap, terminated; null until read
    } value;
    char type; // 'i', 'd' or 's'; 0 until the value is read
};

// The parameters in message order; destroying the list frees the texts of its 's' parameters.
struct DevParamList
{
    DynArray<DevParam> items;

    DevParamList() = default;
    ~DevParamList();
    DevParamList(const DevParamList &) = delete;
    DevParamList &operator=(const DevParamList &) = delete;

    // A new parameter at the end, all zero.
    DevParam &add();
    int size() const { return items.size(); }
    const DevParam &operator[](int i) const { return items[i]; }
    const DevParam *begin() const { return items.begin(); }
    const DevParam *end() const { return items.end(); }
};

struct DevCommandName
{
    char text[256]; // terminated
    int len;

    bool is(const char *name) const;
};

// Parses a whole message; a short message, a read past its end or an unknown type throws the input
// stream's Exception ("unknown value type '%c'" for the type).
void read_dev_message(const void *data, int length, DevCommandName &command, DevParamList &params);

// Lookups by exact name, the first of that name winning; a missing or mistyped parameter throws the input
// stream's Exception at position -1. A double also takes an int value.
int get_dev_param_int(const DevParamList &params, const char *name);
double get_dev_param_double(const DevParamList &params, const char *name);
const char *get_dev_param_string(const DevParamList &params, const char *name);
