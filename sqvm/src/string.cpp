// Strings: the intern table, creation and hashing.
#include "vm.h"

namespace sqvm {

// FNV-1a over the bytes [p, p + n).
static inline uint32_t fnv_span(uint32_t h, const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= uint8_t(p[i]);
    h *= 16777619u;
  }
  return h;
}

static inline uint64_t load64(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}
static inline uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}
// A word at a time over [p, p + n).
static uint64_t word_span(uint64_t h, const char *p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h = mix(h, load64(p + i));
  if (i < n) {
    uint64_t w = 0;
    memcpy(&w, p + i, n - i);
    h = mix(h, w);
  }
  return h;
}

// Short strings (the keys) hash with FNV-1a: similar keys made in sequence stay near each other in a table's
// index. Longer ones are hashed a word at a time, and past kHashWhole bytes only by their length, both ends
// and words sampled evenly in between, so building a long string step by step costs no more than copying it.
constexpr size_t kHashShort = 64;
constexpr size_t kHashWhole = 1024;
constexpr size_t kHashEnds = 256;
constexpr size_t kHashSamples = 64;

uint32_t str_hash(const char *s, size_t len) {
  if (len <= kHashShort) return fnv_span(2166136261u ^ uint32_t(len), s, len);
  uint64_t h = 0x243F6A8885A308D3ull ^ uint64_t(len);
  if (len <= kHashWhole) {
    h = word_span(h, s, len);
  } else {
    h = word_span(h, s, kHashEnds);
    h = word_span(h, s + len - kHashEnds, kHashEnds);
    const size_t mid = len - 2 * kHashEnds - 8, step = mid / kHashSamples;
    for (size_t k = 0; k < kHashSamples; ++k) h = mix(h, load64(s + kHashEnds + k * step));
  }
  h *= 0xFF51AFD7ED558CCDull;
  return uint32_t(h ^ (h >> 32));
}

void strtable_init(StrTable &t) {
  t.nbuckets = 256;
  t.buckets = static_cast<Str **>(mem_alloc(sizeof(Str *) * t.nbuckets));
  memset(t.buckets, 0, sizeof(Str *) * t.nbuckets);
  t.count = 0;
}

static void strtable_resize(StrTable &t, uint32_t n) {
  Str **nb = static_cast<Str **>(mem_alloc(sizeof(Str *) * n));
  memset(nb, 0, sizeof(Str *) * n);
  for (uint32_t i = 0; i < t.nbuckets; ++i) {
    Str *s = t.buckets[i];
    while (s) {
      Str *next = s->next;
      const uint32_t b = s->hash & (n - 1);
      s->next = nb[b];
      nb[b] = s;
      s = next;
    }
  }
  mem_free(t.buckets, sizeof(Str *) * t.nbuckets);
  t.buckets = nb;
  t.nbuckets = n;
}

static size_t str_size(uint32_t len) { return sizeof(Str) + len; }

static void str_link(StrTable &t, Str *n) {
  if (t.count >= t.nbuckets) strtable_resize(t, t.nbuckets * 2);
  Str **b = &t.buckets[n->hash & (t.nbuckets - 1)];
  n->next = *b;
  *b = n;
  ++t.count;
}

Str *str_alloc(Shared *ss, size_t len) {
  Str *n = static_cast<Str *>(mem_alloc(str_size(uint32_t(len))));
  n->refs = 0;
  n->kind = K_STRING;
  n->gcflags = 0;
  n->spare = 0;
  n->weak = nullptr;
  n->hash = 0;
  n->len = uint32_t(len);
  n->next = nullptr;
  n->owner = ss;
  n->chars[len] = 0;
  return n;
}

Str *str_intern(Str *fresh) {
  StrTable &t = fresh->owner->strings;
  const uint32_t len = fresh->len;
  const uint32_t h = str_hash(fresh->chars, len);
  for (Str *p = t.buckets[h & (t.nbuckets - 1)]; p; p = p->next)
    if (p->hash == h && p->len == len && memcmp(p->chars, fresh->chars, len) == 0) {
      mem_free(fresh, str_size(len));
      return p;
    }
  fresh->hash = h;
  str_link(t, fresh);
  return fresh;
}

Str *str_new(Shared *ss, const char *s, size_t len) {
  StrTable &t = ss->strings;
  const uint32_t h = str_hash(s, len);
  for (Str *p = t.buckets[h & (t.nbuckets - 1)]; p; p = p->next)
    if (p->hash == h && p->len == len && memcmp(p->chars, s, len) == 0) return p;
  Str *n = str_alloc(ss, len);
  n->hash = h;
  if (len) memcpy(n->chars, s, len);
  str_link(t, n);
  return n;
}

Value str_value(Shared *ss, const char *s, size_t len) { return Value::object(OT_STRING, str_new(ss, s, len)); }

void strtable_remove(StrTable &t, Str *s) {
  Str **p = &t.buckets[s->hash & (t.nbuckets - 1)];
  while (*p && *p != s) p = &(*p)->next;
  if (*p) {
    *p = s->next;
    --t.count;
  }
}

// Frees every string still interned (VM shutdown).
void strtable_free_all(StrTable &t) {
  for (uint32_t i = 0; i < t.nbuckets; ++i) {
    Str *s = t.buckets[i];
    while (s) {
      Str *next = s->next;
      if (s->weak) s->weak->ttype = OT_NULL;
      mem_free(s, str_size(s->len));
      s = next;
    }
  }
  mem_free(t.buckets, sizeof(Str *) * t.nbuckets);
  t.buckets = nullptr;
  t.nbuckets = t.count = 0;
}

void str_free(Str *s) {
  strtable_remove(s->owner->strings, s);
  mem_free(s, str_size(s->len));
}

}  // namespace sqvm
