// Regular-expression engine of the string library: compiler and bounded backtracking matcher.
#include "rex.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "stdmem.h"

namespace sqstd {

namespace {

// Limits the recursion of parse_alt, and with it that of gen, which follows the same nesting. 200
// nested groups pass and the 201st fails.
constexpr int MAX_DEPTH = 200;          // nested groups
constexpr int MAX_INSTR = 1 << 17;      // compiled program size
constexpr long MAX_EMIT_WORK = 1 << 20; // node visits while generating code (empty repeats emit nothing)
constexpr int MAX_COUNT = 0xFFFF;       // largest n or m of {n,m}
// Counted in frames of 16 bytes, so the stack holds at most 16 MB of entries.
constexpr size_t MAX_BACKTRACK = 1 << 20;

// ---------------------------------------------------------------- program

enum Op : uint8_t {
  OP_CHAR,    // a: character
  OP_ANY,
  OP_CLASS,   // a: set index
  OP_BOL,
  OP_EOL,
  OP_WORDB,
  OP_NWORDB,
  OP_SPLIT,   // a: preferred target, b: alternative pushed for backtracking
  OP_JMP,     // a: target
  OP_SAVE,    // a: capture slot
  OP_MARK,    // a: loop register, set to the position at the start of an iteration
  OP_LOOP,    // a: register, b: loop start; an iteration that consumed nothing leaves the loop
  OP_REPEAT,  // single-character atom (atom_op, c) repeated a..b times (b < 0: unbounded)
  OP_MATCH,
};

// Jump targets in a and b are absolute indexes into the program, so the array can be moved or
// copied without fixing them up.
struct Instr {
  uint8_t op;
  uint8_t greedy;
  uint8_t atom_op;
  uint8_t pad;
  int32_t a, b, c;
};

// One bit per byte value, 32 to a word: 'a' (97) is bit 1 of word 3. The argument must be below
// 256.
struct CharSet {
  uint32_t bits[8];
  bool has(unsigned c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
  void add(unsigned c) { bits[c >> 5] |= 1u << (c & 31); }
};

// Backtrack stack entries: a branch to retry, or an undo of a capture or loop register.
enum FrameKind : int32_t { F_BRANCH, F_SLOT, F_REG, F_GREEDY, F_LAZY };

struct Frame {
  int32_t kind;
  int32_t pc;   // target, slot, register or the repeat instruction
  int32_t pos;
  int32_t val;  // old value, or the repeat count
};

// ---------------------------------------------------------------- character classes

bool is_alpha(unsigned c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool is_word(unsigned c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// Tests ASCII ranges without the C locale, so bytes from 128 up belong to none of these classes
// and are matched only by the negated forms. c | 32 folds upper case onto lower case: 'A' (65)
// becomes 97.
bool class_pred(char e, unsigned c) {
  switch (e) {
    case 'a': return is_alpha(c);
    case 'w': return is_word(c);
    case 's': return c == ' ' || (c >= 9 && c <= 13);
    case 'd': return is_digit(c);
    case 'x': return is_digit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f');
    case 'c': return c < 32 || c == 127;
    case 'p': return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    case 'l': return c >= 'a' && c <= 'z';
    case 'u': return c >= 'A' && c <= 'Z';
  }
  return false;
}

// The predefined class of an escape letter; the upper-case form negates (except \u, upper case).
bool predefined_class(char e, CharSet *set) {
  char base = e;
  bool neg = false;
  if (e == 'A' || e == 'W' || e == 'S' || e == 'D' || e == 'X' || e == 'C' || e == 'P') {
    base = static_cast<char>(e + 32);
    neg = true;
  } else if (!(e == 'a' || e == 'w' || e == 's' || e == 'd' || e == 'x' || e == 'c' || e == 'p' || e == 'l' || e == 'u')) {
    // Letters without a class, such as 'L' or 'U', leave *set untouched, and the callers then take
    // the letter literally.
    return false;
  }
  std::memset(set, 0, sizeof *set);
  for (unsigned c = 0; c < 256; ++c)
    if (class_pred(base, c) != neg) set->add(c);
  return true;
}

// Returns -1 for a letter that isn't a control escape. Callers ask here before trying the
// predefined classes.
int escape_char(char e) {
  switch (e) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
  }
  return -1;
}

// ---------------------------------------------------------------- parser

enum NodeType : uint8_t { N_EMPTY, N_ATOM, N_ASSERT, N_GROUP, N_ALT, N_SEQ, N_REPEAT };

// Nodes link to each other by index, with -1 for none, because a pointer would go stale when the
// node buffer grows.
struct Node {
  uint8_t type;
  uint8_t op;      // N_ATOM / N_ASSERT: the instruction
  uint8_t greedy;
  uint8_t pad;
  int32_t arg;     // atom argument, or the group's capture index (-1: none)
  int32_t min, max;
  int32_t child;   // first child (groups, alternations, sequences, repeats)
  int32_t next;    // next sibling
};

// Turns a pattern into a program in two passes: the parse_ methods descend recursively and build a
// node tree, then gen walks the tree and emits instructions. `p` is the shared read position.
// Methods return a negative value on failure, with the reason in `error`.
struct Compiler {
  const unsigned char *p = nullptr;
  const unsigned char *end = nullptr;
  PodBuf<Node> nodes;
  PodBuf<CharSet> sets;
  PodBuf<Instr> prog;
  // Starts at 1 because group 0 is the whole match.
  int ngroups = 1;
  int nregs = 0;
  long work = 0;
  const char *error = nullptr;

  ~Compiler() {
    nodes.release();
    sets.release();
    prog.release();
  }

  int fail(const char *msg) {
    // The first message wins, so a caller further up may report a general failure without hiding
    // the precise cause.
    if (!error) error = msg;
    return -1;
  }

  int new_node(uint8_t type) {
    Node n{};
    n.type = type;
    n.arg = -1;
    n.child = -1;
    n.next = -1;
    if (!nodes.push(n)) return fail("out of memory");
    return static_cast<int>(nodes.count - 1);
  }

  int new_set(const CharSet &s) {
    if (!sets.push(s)) return fail("out of memory");
    return static_cast<int>(sets.count - 1);
  }

  int atom(uint8_t op, int arg) {
    int n = new_node(N_ATOM);
    if (n < 0) return -1;
    nodes.data[n].op = op;
    nodes.data[n].arg = arg;
    return n;
  }

  int assertion(uint8_t op) {
    int n = new_node(N_ASSERT);
    if (n < 0) return -1;
    nodes.data[n].op = op;
    return n;
  }

  // A lone sequence is returned as it is; an N_ALT node is made only once a '|' follows. Stops at
  // ')' or the end and leaves the check of the ')' to the caller.
  int parse_alt(int depth) {
    if (depth > MAX_DEPTH) return fail("groups nested too deeply");
    int first = parse_seq(depth);
    if (first < 0 || p >= end || *p != '|') return first;
    int alt = new_node(N_ALT);
    if (alt < 0) return -1;
    nodes.data[alt].child = first;
    int last = first;
    while (p < end && *p == '|') {
      ++p;
      int s = parse_seq(depth);
      if (s < 0) return -1;
      nodes.data[last].next = s;
      last = s;
    }
    return alt;
  }

  // Chains atoms through their `next` links. An empty sequence is valid and matches the empty
  // text, so "a|" and "()" compile.
  int parse_seq(int depth) {
    int seq = new_node(N_SEQ);
    if (seq < 0) return -1;
    int last = -1;
    while (p < end && *p != '|' && *p != ')') {
      int a = parse_atom(depth);
      if (a < 0) return -1;
      // The quantifier may wrap the atom in a new node, so its result, not the bare atom, must be
      // linked into the chain.
      a = parse_quantifier(a);
      if (a < 0) return -1;
      if (last < 0)
        nodes.data[seq].child = a;
      else
        nodes.data[last].next = a;
      last = a;
    }
    return seq;
  }

  int parse_number(int *out) {
    if (p >= end || !is_digit(*p)) return fail("numeric value expected");
    long v = 0;
    while (p < end && is_digit(*p)) {
      v = v * 10 + (*p++ - '0');
      // Checked after each digit, so v stays far below overflow however long the number is.
      if (v > MAX_COUNT) return fail("repeat count too big");
    }
    *out = static_cast<int>(v);
    return 0;
  }

  // Returns `a` itself when no quantifier follows, else a repeat node around it. max -1 means
  // unbounded: "{3}" gives 3..3, "{3,}" gives 3..-1 and "{2,5}" gives 2..5. A second quantifier,
  // as in "a**", isn't read here and fails in parse_atom.
  int parse_quantifier(int a) {
    if (p >= end) return a;
    int min, max;
    switch (*p) {
      case '*': min = 0; max = -1; ++p; break;
      case '+': min = 1; max = -1; ++p; break;
      case '?': min = 0; max = 1; ++p; break;
      case '{':
        ++p;
        if (parse_number(&min) < 0) return -1;
        max = min;
        if (p < end && *p == ',') {
          ++p;
          max = -1;
          if (p < end && *p != '}' && parse_number(&max) < 0) return -1;
        }
        if (p >= end || *p != '}') return fail("expected '}'");
        ++p;
        if (max >= 0 && min > max) return fail("invalid range");
        break;
      default:
        return a;
    }
    // Only a bare assertion is refused. A group around one can be repeated, and OP_LOOP then ends
    // the empty iterations.
    if (nodes.data[a].type == N_ASSERT) return fail("nothing to repeat");
    bool greedy = true;
    if (p < end && *p == '?') {
      greedy = false;
      ++p;
    }
    int r = new_node(N_REPEAT);
    if (r < 0) return -1;
    nodes.data[r].child = a;
    nodes.data[r].min = min;
    nodes.data[r].max = max;
    nodes.data[r].greedy = greedy;
    return r;
  }

  // One member of a bracket class: a character (returns 0, *ch set) or a predefined class (returns 1, *set filled).
  int class_item(int *ch, CharSet *set) {
    if (*p != '\\') {
      *ch = *p++;
      return 0;
    }
    ++p;
    if (p >= end) return fail("unexpected end of pattern");
    char e = static_cast<char>(*p++);
    int c = escape_char(e);
    if (c >= 0) {
      *ch = c;
      return 0;
    }
    // Inside brackets \b is the backspace character, while outside it is the word boundary of
    // parse_atom.
    if (e == 'b') {
      *ch = '\b';
      return 0;
    }
    if (predefined_class(e, set)) return 1;
    *ch = static_cast<unsigned char>(e);
    return 0;
  }

  // Entered after the '['. A ']' in first place, also after '^', is an error and not a literal, so
  // it has to be written as "\]".
  int parse_class() {
    CharSet set{};
    bool neg = false;
    if (p < end && *p == '^') {
      neg = true;
      ++p;
    }
    if (p < end && *p == ']') return fail("empty class");
    for (;;) {
      if (p >= end) return fail("expected ']'");
      if (*p == ']') {
        ++p;
        break;
      }
      int lo;
      CharSet sub;
      int kind = class_item(&lo, &sub);
      if (kind < 0) return -1;
      // A '-' just before the closing bracket is an ordinary character: "[a-]" holds 'a' and '-'.
      // The test also ensures that a character follows the '-', which class_item needs for the
      // upper end.
      bool range = p + 1 < end && *p == '-' && p[1] != ']';
      if (kind == 1) {
        // A predefined class can't be either end of a range; the upper end is checked further
        // down.
        if (range) return fail("invalid range");
        for (int i = 0; i < 8; ++i) set.bits[i] |= sub.bits[i];
        continue;
      }
      if (!range) {
        set.add(static_cast<unsigned>(lo));
        continue;
      }
      ++p;
      int hi;
      kind = class_item(&hi, &sub);
      if (kind < 0) return -1;
      if (kind == 1 || hi < lo) return fail("invalid range");
      for (int c = lo; c <= hi; ++c) set.add(static_cast<unsigned>(c));
    }
    if (neg)
      for (int i = 0; i < 8; ++i) set.bits[i] = ~set.bits[i];
    int idx = new_set(set);
    if (idx < 0) return -1;
    return atom(OP_CLASS, idx);
  }

  // parse_seq calls this only with a character left that is neither '|' nor ')'. A ']' or '}' on
  // its own falls through to a literal.
  int parse_atom(int depth) {
    unsigned char c = *p++;
    switch (c) {
      case '(': {
        int cap = -1;
        if (p < end && *p == '?') {
          if (p + 1 < end && p[1] == ':')
            p += 2;
          else
            return fail("invalid group");
        } else {
          // Numbered at the opening parenthesis, before the inside is parsed, so groups count from
          // left to right: in "((a)b)" the outer group is 1 and the inner 2.
          cap = ngroups++;
        }
        int inner = parse_alt(depth + 1);
        if (inner < 0) return -1;
        if (p >= end || *p != ')') return fail("expected ')'");
        ++p;
        int g = new_node(N_GROUP);
        if (g < 0) return -1;
        nodes.data[g].arg = cap;
        nodes.data[g].child = inner;
        return g;
      }
      case '[': return parse_class();
      case '.': return atom(OP_ANY, 0);
      case '^': return assertion(OP_BOL);
      case '$': return assertion(OP_EOL);
      case '*':
      case '+':
      case '?':
      case '{': return fail("nothing to repeat");
      case '\\': {
        if (p >= end) return fail("unexpected end of pattern");
        char e = static_cast<char>(*p++);
        int ch = escape_char(e);
        if (ch >= 0) return atom(OP_CHAR, ch);
        if (e == 'b') return assertion(OP_WORDB);
        if (e == 'B') return assertion(OP_NWORDB);
        CharSet set;
        if (predefined_class(e, &set)) {
          int idx = new_set(set);
          if (idx < 0) return -1;
          return atom(OP_CLASS, idx);
        }
        return atom(OP_CHAR, static_cast<unsigned char>(e));
      }
    }
    return atom(OP_CHAR, c);
  }

  // ------------------------------------------------------------ code generation

  int emit(uint8_t op, int a = 0, int b = 0, int c = 0) {
    if (prog.count >= static_cast<size_t>(MAX_INSTR)) return fail("pattern too big");
    Instr in{};
    in.op = op;
    in.a = a;
    in.b = b;
    in.c = c;
    if (!prog.push(in)) return fail("out of memory");
    return static_cast<int>(prog.count - 1);
  }

  // The index the next instruction will get, and so the target for a jump to whatever follows.
  int pc() const { return static_cast<int>(prog.count); }

  // An optional entry into what follows: greedy tries it first, lazy tries the exit first.
  int emit_split(bool greedy) {
    int s = emit(OP_SPLIT);
    if (s < 0) return -1;
    if (greedy)
      prog.data[s].a = s + 1;
    else
      prog.data[s].b = s + 1;
    return s;
  }

  // Must be called when the next instruction to be emitted is the one to continue at. It fills the
  // side that emit_split left open.
  void patch_exit(int s, bool greedy) {
    if (greedy)
      prog.data[s].b = pc();
    else
      prog.data[s].a = pc();
  }

  // x+ as a loop; an iteration that consumes nothing ends it.
  int emit_plus(int child, bool greedy) {
    int reg = nregs++;
    int start = emit(OP_MARK, reg);
    if (start < 0 || gen(child) < 0) return -1;
    int l = emit(OP_LOOP, reg, start);
    if (l < 0) return -1;
    prog.data[l].greedy = greedy;
    return 0;
  }

  int gen_repeat(const Node &n) {
    const Node &child = nodes.data[n.child];
    bool greedy = n.greedy != 0;
    // Single characters, the common case, become one OP_REPEAT, which needs no unrolling and at
    // most one backtrack frame for a whole run of characters.
    if (child.type == N_ATOM) {
      int r = emit(OP_REPEAT, n.min, n.max, child.arg);
      if (r < 0) return -1;
      prog.data[r].greedy = greedy;
      prog.data[r].atom_op = child.op;
      return 0;
    }
    // The loop of emit_plus already demands one pass, so x{3,} becomes two copies and a loop. With
    // a finite maximum the required copies are written out in full.
    int copies = n.max < 0 && n.min > 0 ? n.min - 1 : n.min;
    for (int i = 0; i < copies; ++i)
      if (gen(n.child) < 0) return -1;
    if (n.max < 0) {
      if (n.min > 0) return emit_plus(n.child, greedy);
      // x{0,} is an optional x+: the split can skip the loop altogether.
      int s = emit_split(greedy);
      if (s < 0 || emit_plus(n.child, greedy) < 0) return -1;
      patch_exit(s, greedy);
      return 0;
    }
    // The optional copies of x{2,4} come out as x x SPLIT x SPLIT x, and both splits leave to the
    // same end, which is known only after the last copy.
    PodBuf<int> exits;
    int status = 0;
    for (int i = 0; i < n.max - n.min && status == 0; ++i) {
      int s = emit_split(greedy);
      // Sets a status instead of returning so that `exits` is released on failure too. fail keeps
      // an earlier, more exact message.
      if (s < 0 || !exits.push(s) || gen(n.child) < 0) status = fail("out of memory");
    }
    if (status == 0)
      for (size_t i = 0; i < exits.count; ++i) patch_exit(exits.data[i], greedy);
    exits.release();
    return status;
  }

  int gen(int idx) {
    // Counts visits and not instructions, because nested repeats of an empty group would otherwise
    // run for a very long time without reaching MAX_INSTR.
    if (++work > MAX_EMIT_WORK) return fail("pattern too big");
    Node n = nodes.data[idx];
    switch (n.type) {
      case N_EMPTY: return 0;
      case N_ATOM: return emit(n.op, n.arg) < 0 ? -1 : 0;
      case N_ASSERT: return emit(n.op) < 0 ? -1 : 0;
      case N_SEQ:
        for (int c = n.child; c >= 0; c = nodes.data[c].next)
          if (gen(c) < 0) return -1;
        return 0;
      case N_GROUP:
        // Group n uses slot 2n for its start and 2n + 1 for its end. Copies of a repeated group
        // share the slots, so the last iteration decides the capture.
        if (n.arg >= 0 && emit(OP_SAVE, 2 * n.arg) < 0) return -1;
        if (gen(n.child) < 0) return -1;
        if (n.arg >= 0 && emit(OP_SAVE, 2 * n.arg + 1) < 0) return -1;
        return 0;
      // Each branch but the last is SPLIT, body, JMP to the end. For "a|b" the whole program is 0
      // SAVE 0, 1 SPLIT 2/4, 2 CHAR a, 3 JMP 5, 4 CHAR b, 5 SAVE 1, 6 MATCH. Branches are tried
      // from left to right, and the first that leads to a match wins, not the longest.
      case N_ALT: {
        PodBuf<int> jumps;
        int status = 0;
        for (int c = n.child; c >= 0 && status == 0; c = nodes.data[c].next) {
          if (nodes.data[c].next < 0) {
            status = gen(c);
            break;
          }
          int s = emit_split(true);
          if (s < 0 || gen(c) < 0) {
            status = -1;
            break;
          }
          int j = emit(OP_JMP);
          if (j < 0 || !jumps.push(j)) {
            status = fail("out of memory");
            break;
          }
          // The alternative starts behind the JMP, so this can be filled in only once the JMP has
          // been emitted.
          prog.data[s].b = pc();
        }
        if (status == 0)
          for (size_t i = 0; i < jumps.count; ++i) prog.data[jumps.data[i]].a = pc();
        jumps.release();
        return status;
      }
      case N_REPEAT: return gen_repeat(n);
    }
    return 0;
  }
};

}  // namespace

// ---------------------------------------------------------------- compiled expression

struct Rex {
  // The four arrays belong to the Rex, and rex_free works out their sizes from the counts, so the
  // counts must not change after compilation.
  Instr *prog;
  int nprog;
  CharSet *sets;
  int nsets;
  int ngroups;
  int nregs;
  int32_t *slots;   // 2 per group: begin, end (-1: unset)
  int32_t *regs;
  // Kept between attempts so that its memory is reused. Together with slots and regs it makes a
  // Rex usable for only one match at a time.
  PodBuf<Frame> stack;
  // Borrowed from the last successful match; the caller's text must outlive calls to
  // rex_getsubexp.
  const unsigned char *text = nullptr;
  bool has_match = false;
  long step_limit = 0;
  int first_char = -1;   // every match starts with this character
  bool has_first_set = false;
  CharSet first_set;     // every match starts with one of these (when has_first_set)
  bool anchored = false;
};

namespace {

// The characters a match can start with, found by walking the program from its start through everything that
// consumes nothing; no set when the expression can match the empty text (or the walk gets too long).
void first_chars(Rex *exp) {
  CharSet set{};
  PodBuf<int32_t> todo;
  PodBuf<uint8_t> seen;
  // Starts at 1 because instruction 0 is the SAVE of the whole match.
  bool ok = seen.reserve(exp->nprog) && todo.push(1);
  if (ok) std::memset(seen.data, 0, exp->nprog);
  auto add_atom = [&](uint8_t op, int32_t arg) {
    if (op == OP_CHAR) set.add(static_cast<unsigned>(arg));
    else if (op == OP_ANY) std::memset(set.bits, 0xFF, sizeof set.bits);
    else
      for (int i = 0; i < 8; ++i) set.bits[i] |= exp->sets[arg].bits[i];
  };
  while (ok && todo.count) {
    int32_t pc = todo.data[--todo.count];
    // Loops lead back to instructions already visited; without this test the walk wouldn't end.
    if (seen.data[pc]) continue;
    seen.data[pc] = 1;
    const Instr &in = exp->prog[pc];
    switch (in.op) {
      case OP_CHAR:
      case OP_ANY:
      case OP_CLASS: add_atom(in.op, in.a); break;
      case OP_REPEAT:
        add_atom(in.atom_op, in.c);
        // With a minimum of 0 the atom may be absent, so what follows it can start a match as
        // well.
        if (in.a == 0) ok = todo.push(pc + 1);
        break;
      case OP_SPLIT: ok = todo.push(in.a) && todo.push(in.b); break;
      case OP_JMP: ok = todo.push(in.a); break;
      case OP_LOOP: ok = todo.push(in.b) && todo.push(pc + 1); break;
      // Reaching the end without consuming anything means the empty text can match, so no start
      // position may be skipped.
      case OP_MATCH: ok = false; break;
      default: ok = todo.push(pc + 1); break;  // assertions, captures, marks consume nothing
    }
  }
  todo.release();
  seen.release();
  if (!ok) return;
  int n = 0, last = -1;
  for (unsigned c = 0; c < 256; ++c)
    if (set.has(c)) {
      ++n;
      last = static_cast<int>(c);
    }
  // A single character is kept apart because rex_search can then use memchr.
  if (n == 1) {
    exp->first_char = last;
  } else {
    exp->has_first_set = true;
    exp->first_set = set;
  }
}

}  // namespace

Rex *rex_compile(const char *pattern, size_t len, const char **error) {
  static const char *dummy;
  if (!error) error = &dummy;
  *error = nullptr;
  if (len > static_cast<size_t>(INT_MAX / 4)) {
    *error = "pattern too big";
    return nullptr;
  }
  Compiler cc;
  cc.p = reinterpret_cast<const unsigned char *>(pattern);
  cc.end = cc.p + len;
  int root = cc.parse_alt(0);
  // At depth 0 the parser stops early only at a ')' that has no opening partner.
  if (root >= 0 && cc.p < cc.end) root = cc.fail("unexpected ')'");
  if (root >= 0) {
    // The root is wrapped in slots 0 and 1, so the bounds of the whole match are recorded like
    // those of a group.
    if (cc.emit(OP_SAVE, 0) < 0 || cc.gen(root) < 0 || cc.emit(OP_SAVE, 1) < 0 || cc.emit(OP_MATCH) < 0) root = -1;
  }
  if (root < 0) {
    *error = cc.error ? cc.error : "invalid pattern";
    return nullptr;
  }

  Rex *exp = static_cast<Rex *>(mem_alloc(sizeof(Rex)));
  if (!exp) {
    *error = "out of memory";
    return nullptr;
  }
  // mem_alloc returns raw memory, so the constructor has to run before any member is used.
  new (exp) Rex();
  exp->nprog = static_cast<int>(cc.prog.count);
  exp->nsets = static_cast<int>(cc.sets.count);
  exp->ngroups = cc.ngroups;
  exp->nregs = cc.nregs;
  exp->prog = static_cast<Instr *>(mem_alloc(sizeof(Instr) * exp->nprog));
  // The extra element here and in regs keeps the size above zero when a pattern has no sets or
  // loops.
  exp->sets = static_cast<CharSet *>(mem_alloc(sizeof(CharSet) * (exp->nsets + 1)));
  exp->slots = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * 2 * exp->ngroups));
  exp->regs = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * (exp->nregs + 1)));
  // Tested after all four allocations, so rex_free can release whichever succeeded and skip the
  // null ones.
  if (!exp->prog || !exp->sets || !exp->slots || !exp->regs) {
    rex_free(exp);
    *error = "out of memory";
    return nullptr;
  }
  std::memcpy(exp->prog, cc.prog.data, sizeof(Instr) * exp->nprog);
  if (exp->nsets) std::memcpy(exp->sets, cc.sets.data, sizeof(CharSet) * exp->nsets);
  for (int i = 0; i < 2 * exp->ngroups; ++i) exp->slots[i] = -1;
  for (int i = 0; i <= exp->nregs; ++i) exp->regs[i] = -1;

  // program: SAVE 0, first real instruction, ...
  const Instr &first = exp->prog[1];
  // Only a leading '^' counts. "^a|b" begins with a SPLIT and isn't marked, since its second
  // branch can match anywhere.
  if (first.op == OP_BOL) exp->anchored = true;
  first_chars(exp);
  return exp;
}

// Also accepts a partly built Rex from rex_compile. The sizes given to mem_free must repeat the
// expressions used for the allocations.
void rex_free(Rex *exp) {
  if (!exp) return;
  if (exp->prog) mem_free(exp->prog, sizeof(Instr) * exp->nprog);
  if (exp->sets) mem_free(exp->sets, sizeof(CharSet) * (exp->nsets + 1));
  if (exp->slots) mem_free(exp->slots, sizeof(int32_t) * 2 * exp->ngroups);
  if (exp->regs) mem_free(exp->regs, sizeof(int32_t) * (exp->nregs + 1));
  exp->stack.release();
  exp->~Rex();
  mem_free(exp, sizeof(Rex));
}

int rex_subexpcount(const Rex *exp) { return exp->ngroups; }

// Grows with the text so that long inputs aren't cut off early: 1000 bytes get 10,100,000 steps.
long rex_step_budget(size_t text_len) {
  const size_t extra = text_len > 100000000 ? 100000000 : text_len;
  return 10000000L + 100L * static_cast<long>(extra);
}

// Zero or a negative value selects the default budget of rex_step_budget.
void rex_set_step_limit(Rex *exp, long steps) { exp->step_limit = steps; }

// ---------------------------------------------------------------- matcher

namespace {

inline bool atom_ok(const Rex *exp, uint8_t op, int32_t arg, unsigned c) {
  switch (op) {
    case OP_CHAR: return c == static_cast<unsigned>(arg);
    case OP_ANY: return true;
    case OP_CLASS: return exp->sets[arg].has(c);
  }
  return false;
}

// One anchored attempt at `start`; `full` demands that the match ends at the end of the text.
RexStatus run(Rex *exp, const unsigned char *s, int32_t len, int32_t start, bool full, long *steps, long limit) {
  PodBuf<Frame> &st = exp->stack;
  st.count = 0;
  // The registers need no such reset, because a loop is entered through its OP_MARK, which sets
  // the register before OP_LOOP reads it.
  for (int i = 0; i < 2 * exp->ngroups; ++i) exp->slots[i] = -1;
  const Instr *prog = exp->prog;
  int32_t pc = 0;
  int32_t pos = start;
  RexStatus err = REX_NOMATCH;

  auto push = [&](int32_t kind, int32_t fpc, int32_t fpos, int32_t val) {
    if (st.count >= MAX_BACKTRACK) {
      err = REX_TOO_COMPLEX;
      return false;
    }
    if (!st.push(Frame{kind, fpc, fpos, val})) {
      err = REX_NO_MEMORY;
      return false;
    }
    return true;
  };

  for (;;) {
    // Counted per instruction, so a pattern that backtracks heavily ends with REX_TOO_COMPLEX
    // instead of running on.
    if (++*steps > limit) return REX_TOO_COMPLEX;
    const Instr &in = prog[pc];
    bool ok = true;
    switch (in.op) {
      case OP_CHAR:
        if (pos < len && s[pos] == static_cast<unsigned>(in.a)) {
          ++pos;
          ++pc;
        } else {
          ok = false;
        }
        break;
      // Accepts any byte, line breaks included.
      case OP_ANY:
        if (pos < len) {
          ++pos;
          ++pc;
        } else {
          ok = false;
        }
        break;
      case OP_CLASS:
        if (pos < len && exp->sets[in.a].has(s[pos])) {
          ++pos;
          ++pc;
        } else {
          ok = false;
        }
        break;
      case OP_BOL:
        // Only the start of the text counts, not a position after a line break. Advancing pc on
        // failure does no harm, as backtracking sets it anew.
        ok = pos == 0;
        ++pc;
        break;
      case OP_EOL:
        ok = pos == len;
        ++pc;
        break;
      case OP_WORDB:
      case OP_NWORDB: {
        bool before = pos > 0 && is_word(s[pos - 1]);
        bool after = pos < len && is_word(s[pos]);
        // At position 2 of "ab cd" there is a word character before and none after, so \b holds
        // and \B doesn't.
        ok = (before != after) == (in.op == OP_WORDB);
        ++pc;
        break;
      }
      case OP_SPLIT:
        if (!push(F_BRANCH, in.b, pos, 0)) return err;
        pc = in.a;
        break;
      case OP_JMP:
        pc = in.a;
        break;
      case OP_SAVE:
        // The old value is pushed before it is overwritten, so that going back past this point
        // restores the capture. OP_MARK does the same for registers.
        if (!push(F_SLOT, in.a, 0, exp->slots[in.a])) return err;
        exp->slots[in.a] = pos;
        ++pc;
        break;
      case OP_MARK:
        if (!push(F_REG, in.a, 0, exp->regs[in.a])) return err;
        exp->regs[in.a] = pos;
        ++pc;
        break;
      case OP_LOOP:
        // Nothing was consumed since the MARK, and another round would do the same forever.
        if (pos == exp->regs[in.a]) {
          ++pc;
        } else if (in.greedy) {
          if (!push(F_BRANCH, pc + 1, pos, 0)) return err;
          pc = in.b;
        } else {
          if (!push(F_BRANCH, in.b, pos, 0)) return err;
          ++pc;
        }
        break;
      case OP_REPEAT: {
        int32_t avail = len - pos;
        int32_t cnt = 0;
        if (in.greedy) {
          // Capping by the text left keeps the scan inside the text without a test per character.
          int32_t maxc = in.b < 0 || in.b > avail ? avail : in.b;
          while (cnt < maxc && atom_ok(exp, in.atom_op, in.c, s[pos + cnt])) ++cnt;
          *steps += cnt;
          if (cnt < in.a) {
            ok = false;
            break;
          }
          // One frame stands for all the shorter counts. With a{1,3} on "aaaa" cnt is 3, so the
          // frame holds 2; going back yields 2 and then 1, where the minimum stops it.
          if (cnt > in.a && !push(F_GREEDY, pc, pos, cnt - 1)) return err;
          pos += cnt;
          ++pc;
        } else {
          if (in.a > avail) {
            ok = false;
            break;
          }
          while (cnt < in.a && atom_ok(exp, in.atom_op, in.c, s[pos + cnt])) ++cnt;
          *steps += cnt;
          if (cnt < in.a) {
            ok = false;
            break;
          }
          pos += cnt;
          // Here pos already lies behind the characters taken and val is their number, so a retry
          // adds just one more.
          if ((in.b < 0 || cnt < in.b) && !push(F_LAZY, pc, pos, cnt)) return err;
          ++pc;
        }
        break;
      }
      case OP_MATCH:
        // When a full match is wanted, ending early is a failure and other branches are tried:
        // "a|ab" on "ab" first stops after 'a', then succeeds with the second branch.
        if (!full || pos == len) return REX_MATCHED;
        ok = false;
        break;
    }
    if (ok) continue;

    // backtrack to the newest branch; undo entries on the way restore captures and registers
    for (;;) {
      if (st.count == 0) return REX_NOMATCH;
      if (++*steps > limit) return REX_TOO_COMPLEX;
      Frame f = st.data[--st.count];
      if (f.kind == F_SLOT) {
        exp->slots[f.pc] = f.val;
        continue;
      }
      if (f.kind == F_REG) {
        exp->regs[f.pc] = f.val;
        continue;
      }
      if (f.kind == F_BRANCH) {
        pc = f.pc;
        pos = f.pos;
        break;
      }
      const Instr &rp = prog[f.pc];
      if (f.kind == F_GREEDY) {
        // The next shorter count is stored before this one is tried, and not below the minimum
        // rp.a.
        if (f.val > rp.a) st.push(Frame{F_GREEDY, f.pc, f.pos, f.val - 1});  // room: one frame was just popped
        pos = f.pos + f.val;
        pc = f.pc + 1;
        break;
      }
      // F_LAZY: take one more atom
      if (f.pos < len && atom_ok(exp, rp.atom_op, rp.c, s[f.pos])) {
        int32_t cnt = f.val + 1;
        // If the atom doesn't fit, the frame is simply dropped and the loop goes on to the next
        // older one.
        if (rp.b < 0 || cnt < rp.b) st.push(Frame{F_LAZY, f.pc, f.pos + 1, cnt});
        pos = f.pos + 1;
        pc = f.pc + 1;
        break;
      }
    }
  }
}

long limit_for(const Rex *exp, size_t len) { return exp->step_limit > 0 ? exp->step_limit : rex_step_budget(len); }

}  // namespace

// Tries position 0 only and must cover the whole text, so the start filters that rex_search uses
// aren't needed.
RexStatus rex_match(Rex *exp, const char *text, size_t len) {
  // Cleared first, so that after a failed call rex_getsubexp refuses to answer instead of mixing
  // old and new results.
  exp->has_match = false;
  if (len > static_cast<size_t>(INT32_MAX - 1)) return REX_TOO_COMPLEX;
  long steps = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  RexStatus r = run(exp, s, static_cast<int32_t>(len), 0, true, &steps, limit_for(exp, len));
  if (r == REX_MATCHED) {
    exp->has_match = true;
    exp->text = s;
  }
  return r;
}

RexStatus rex_search(Rex *exp, const char *begin, const char *end, const char **out_begin, const char **out_end) {
  exp->has_match = false;
  if (end < begin) return REX_NOMATCH;
  size_t ulen = static_cast<size_t>(end - begin);
  // The limit leaves room for `start` to step one past len without overflowing int32_t.
  if (ulen > static_cast<size_t>(INT32_MAX - 1)) return REX_TOO_COMPLEX;
  const int32_t len = static_cast<int32_t>(ulen);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(begin);
  // One counter serves all start positions, so the limit applies to the whole search and not to
  // each attempt.
  long steps = 0;
  const long limit = limit_for(exp, ulen);
  // start == len is included because a pattern such as "$" can match the empty text at the end.
  for (int32_t start = 0; start <= len; ++start) {
    if (exp->anchored && start > 0) break;
    if (exp->first_char >= 0) {
      const void *hit = std::memchr(s + start, exp->first_char, static_cast<size_t>(len - start));
      // No later start can match either, so the search ends instead of moving on by one.
      if (!hit) break;
      start = static_cast<int32_t>(static_cast<const unsigned char *>(hit) - s);
    } else if (exp->has_first_set) {
      while (start < len && !exp->first_set.has(s[start])) ++start;
      // A first set exists only when a match consumes at least one character, so none can begin at
      // the end of the text.
      if (start == len) break;
    }
    RexStatus r = run(exp, s, len, start, false, &steps, limit);
    if (r == REX_MATCHED) {
      exp->has_match = true;
      exp->text = s;
      if (out_begin) *out_begin = begin + exp->slots[0];
      if (out_end) *out_end = begin + exp->slots[1];
      return r;
    }
    // Running out of steps or memory ends the search, so it isn't mistaken for "no match" at this
    // position.
    if (r != REX_NOMATCH) return r;
  }
  return REX_NOMATCH;
}

// Returns false only without a match or for a group number out of range. A group that took no
// part, like the second in "(a)|(b)" on "a", returns true with a null pointer and length 0.
bool rex_getsubexp(const Rex *exp, int n, const char **begin, ptrdiff_t *len) {
  if (!exp->has_match || n < 0 || n >= exp->ngroups) return false;
  int32_t b = exp->slots[2 * n];
  int32_t e = exp->slots[2 * n + 1];
  if (b < 0 || e < b) {
    *begin = nullptr;
    *len = 0;
  } else {
    *begin = reinterpret_cast<const char *>(exp->text + b);
    *len = e - b;
  }
  return true;
}

}  // namespace sqstd
