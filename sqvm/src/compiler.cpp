// Compiler: a single-pass recursive-descent parser that emits register code for each function.
#include <algorithm>
#include <cstdio>

#include "lexer.h"

namespace sqvm {

namespace {

// Turns source text into a tree of Protos in one pass, with no syntax tree: the parsing methods
// read tokens from the lexer and append instructions to the current FuncState as they go. An
// expression is handed up as an Expr, which describes where its value is, and is put in a register
// when an instruction needs it there. Nested functions chain their FuncStates through parent, and
// finish() packs each into a Proto. Errors are thrown as CompileError and end in run_compiler,
// which raises them on the thread or pushes the finished closure.
constexpr uint32_t kMaxRegs = 0xFF00;
// The highest index is therefore 0xFFFE, which is why constant numbers can be cast to 16-bit
// operands without a further check.
constexpr uint32_t kMaxConsts = 0xFFFF;
constexpr int kMaxDepth = 160;  // nesting of expressions, statements and functions

struct LocalVar {
  Value name;
  uint16_t reg;
  uint32_t start_pc;
  bool captured;
};

// A loop or switch being compiled: jumps still to be pointed at its continue and break targets.
struct Loop {
  SVec<uint32_t> breaks;
  SVec<uint32_t> continues;
  uint32_t level;       // registers >= level belong to the loop body
  uint32_t traps;       // try blocks open when the loop started
  bool is_switch;
};

struct Block {
  uint32_t nactive;  // locals active when the block started
  bool loop_body;    // runs once per iteration: its registers are cleared when the loop ends instead
};

// One function being compiled. Registers [0, actives.size) are its named locals, in declaration
// order; temporaries live at [actives.size, freereg) and are released last-in first-out.
struct FuncState {
  FuncState *parent = nullptr;
  // code and lines run in parallel, so whatever removes an instruction must remove its line as
  // well.
  SVec<Instr> code;
  SVec<uint32_t> lines;
  SVec<Value> consts;
  Value const_index;  // table: constant -> index
  SVec<Value> protos;  // OT_FUNCPROTO values
  SVec<LocalVar> actives;
  SVec<LocalInfo> debug_locals;
  SVec<Value> debug_names;  // keep the names of debug_locals alive
  struct CellEntry {
    Value name;
    uint16_t index;
    bool from_local;
  };
  SVec<CellEntry> cells;
  SVec<Block> blocks;
  // Loops and open try blocks are kept per function, so a `break` inside a nested function cannot
  // reach a loop of the function around it.
  SVec<Loop> loops;
  SVec<Value> param_names;
  uint32_t freereg = 0;
  uint32_t maxregs = 1;
  uint32_t traps = 0;
  uint32_t nparams = 1;
  uint32_t ndefaults = 0;
  bool varargs = false;
  bool generator = false;
  Value name;
  int last_call = -1;  // pc of the Call that produced the last call expression
  // Guards the peephole steps in cond_jump: an instruction may be removed only if no jump lands
  // behind it.
  uint32_t last_target = 0;  // highest instruction index any jump was pointed at
  int null_index = -1;       // constant holding null, once needed
  // Set by loop_body() and taken by the next statement(), so that a braced body knows it is one.
  bool body_next = false;    // the next statement is a loop body
};

// E_NULL to E_K are values known at compile time, E_REG is a temporary, E_LOCAL a named variable's
// own register, and the rest are places that need an instruction to read. Only the last four kinds
// (with E_CELL among them) can be assigned to.
enum EKind { E_VOID, E_NULL, E_TRUE, E_FALSE, E_INT, E_FLOAT, E_K, E_REG, E_LOCAL, E_CELL, E_MEMBER, E_NAME };

// An expression not yet placed in a register (or placed, for E_REG and E_LOCAL).
struct Expr {
  EKind k = E_VOID;
  int32_t ival = 0;
  float fval = 0;
  uint32_t idx = 0;   // constant, cell or name-constant number
  uint16_t reg = 0;   // E_REG / E_LOCAL register; E_MEMBER object register
  uint16_t key = 0;   // E_MEMBER key register or constant
  bool key_k = false;
  bool is_base = false;  // member of `base`: calls pass this
  Str *const_name = nullptr;  // E_K of a constant table (an enum): its name
};

struct Compiler {
  Thread *th;
  Shared *ss;
  Lexer lex;
  FuncState *fs = nullptr;
  Value source;
  int depth = 0;
  bool no_initializer = false;

  // ------------------------------------------------------------ errors and tokens

  [[noreturn]] void error(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // The position is that of the current token, so callers report a problem before moving past
    // the token that shows it. Long messages are cut to the size of the buffer.
    CompileError e;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e.msg, sizeof e.msg, fmt, ap);
    va_end(ap);
    e.line = lex.tok_line;
    e.col = lex.tok_col;
    throw e;
  }
  int tok() const { return lex.tok; }
  void next() { lex.next(); }
  void expect(int t) {
    if (lex.tok != t) {
      char a[32], b[32];
      error("expected %s, found %s", lex.tok_name(t, a, sizeof a), lex.tok_name(lex.tok, b, sizeof b));
    }
    lex.next();
  }
  bool accept(int t) {
    if (lex.tok != t) return false;
    lex.next();
    return true;
  }
  Value ident_value() {
    if (lex.tok != T_IDENT) error("expected 'IDENTIFIER'");
    Value v = str_value(ss, lex.text.data(), lex.text.size());
    lex.next();
    return v;
  }
  // Counts the nesting for as long as it is in scope, which bounds the parser's own recursion on
  // the C++ stack. If the constructor throws, the count stays raised, but that error ends the
  // whole compile.
  struct Depth {
    Compiler *c;
    explicit Depth(Compiler *cc) : c(cc) {
      if (++c->depth > kMaxDepth) c->error("script nested too deeply");
    }
    ~Depth() { --c->depth; }
  };

  // ------------------------------------------------------------ emission

  uint32_t pc() const { return uint32_t(fs->code.size()); }
  uint32_t emit(Instr i) {
    if (fs->code.size() >= 0x3FFFFFFF) error("function too big");
    fs->code.push_back(i);
    // Uses the line of the token already consumed, since the current one may be on a later line
    // than the code it ends.
    fs->lines.push_back(lex.prev_line);
    return uint32_t(fs->code.size() - 1);
  }
  uint32_t emit(Op op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint8_t x = 0) {
    return emit(mk(op, uint16_t(a), uint16_t(b), uint16_t(c), x));
  }
  uint32_t emit_jump(Op op, uint32_t a = 0) {
    Instr i = mk(op, uint16_t(a));
    i.set_sbx(0);
    return emit(i);
  }
  // Points the jump at `at` to `target` (offsets are from the instruction after the jump).
  void patch(uint32_t at, uint32_t target) {
    // A jump at 10 to target 15 stores 4, and one at 20 back to 5 stores -16.
    fs->code[at].set_sbx(int32_t(target) - int32_t(at) - 1);
    if (target > fs->last_target) fs->last_target = target;
  }
  void patch_here(uint32_t at) { patch(at, pc()); }
  void emit_jump_to(uint32_t target) {
    const uint32_t j = emit_jump(Op::Jump);
    patch(j, target);
  }

  // A jump taken when condition c is `when`; returns the instruction to patch. A comparison just emitted
  // into a temporary becomes a compare-and-branch (with a constant right operand folded in).
  uint32_t cond_jump(Expr &c, bool when) {
    const uint32_t n = pc();
    // Fusing is tried for a temporary only, as a named local must keep its value, and only if no
    // jump points at or past the current end, where it would land wrongly once an instruction is
    // gone.
    if (c.k == E_REG && c.reg >= nactive() && n >= 1 && fs->last_target < n) {
      const Instr cmp = fs->code[n - 1];
      Op fused = Op::Count;
      switch (Op(cmp.op)) {
        case Op::Eq: fused = Op::IfEq; break;
        case Op::Ne: fused = Op::IfNe; break;
        case Op::Lt: fused = Op::IfLt; break;
        case Op::Le: fused = Op::IfLe; break;
        case Op::Gt: fused = Op::IfGt; break;
        case Op::Ge: fused = Op::IfGe; break;
        default: break;
      }
      if (fused != Op::Count && cmp.a == c.reg) {
        // Flag 2 carries the wanted outcome and flag 1 a constant right operand. `if (a < 5)`
        // passes false, so its Lt with a constant becomes IfLt with flags 1; as a loop condition
        // it would get 3.
        Instr f = mk(fused, 0, cmp.b, cmp.c, uint8_t((when ? 2 : 0) | (cmp.x & 1)));
        const uint32_t line = fs->lines[n - 1];
        fs->code.pop_back();
        fs->lines.pop_back();
        // Second step: if the instruction before the comparison only loaded its right operand into
        // a temporary, that load goes too and the constant is used directly. The jump test is
        // repeated for the shorter code.
        if (!(cmp.x & 1) && n >= 2 && fs->last_target < n - 1) {
          const Instr ld = fs->code[n - 2];
          const bool is_load = Op(ld.op) == Op::Int || Op(ld.op) == Op::Const;
          if (is_load && ld.a == cmp.c && ld.a >= nactive() && ld.a != cmp.b) {
            const uint32_t k = Op(ld.op) == Op::Int ? add_const(Value::integer(ld.sbx())) : ld.bx();
            if (k <= 0xFFFF) {
              fs->code.pop_back();
              fs->lines.pop_back();
              f.c = uint16_t(k);
              f.x |= 1;
            }
          }
        }
        fs->code.push_back(f);
        fs->lines.push_back(line);
        free_expr(c);
        // The fused test is followed by a separate Jump, and that Jump is the one the caller
        // patches.
        return emit_jump(Op::Jump);
      }
    }
    const uint16_t r = any_reg(c);
    const uint32_t j = emit_jump(when ? Op::JumpIf : Op::JumpIfNot, r);
    free_expr(c);
    return j;
  }

  // ------------------------------------------------------------ registers

  uint32_t nactive() const { return uint32_t(fs->actives.size()); }
  uint16_t alloc_reg() {
    if (fs->freereg >= kMaxRegs) error("too many registers (expression too complex)");
    const uint32_t r = fs->freereg++;
    if (fs->freereg > fs->maxregs) fs->maxregs = fs->freereg;
    return uint16_t(r);
  }
  void free_reg(uint32_t r) {
    // Does nothing for a local or for a temporary that is not on top, so out-of-order calls cannot
    // free a register still in use below another.
    if (r >= nactive() && r + 1 == fs->freereg) --fs->freereg;
  }
  void free_expr(const Expr &e) {
    if (e.k == E_REG) {
      free_reg(e.reg);
    } else if (e.k == E_MEMBER) {
      // The key was allocated after the object, so it has to be released first for both to come
      // off the top.
      if (!e.key_k) free_reg(e.key);
      free_reg(e.reg);
    }
  }

  // ------------------------------------------------------------ constants

  uint32_t add_const(const Value &v) {
    // Created on first use, so functions without constants get no table. Equal constants share one
    // entry.
    if (fs->const_index.is_null()) fs->const_index = Value::object(OT_TABLE, table_new(ss));
    Table *t = fs->const_index.tab();
    Value *e = table_get(t, v);
    if (e) return uint32_t(e->u.i);
    if (fs->consts.size() >= kMaxConsts) error("too many constants");
    const uint32_t n = uint32_t(fs->consts.size());
    fs->consts.push_back(v);
    table_set(t, v, Value::integer(int32_t(n)));
    return n;
  }
  uint32_t null_const() {
    // Null cannot be a table key, so it has its own remembered index instead of an entry in
    // const_index.
    if (fs->null_index < 0) {
      if (fs->consts.size() >= kMaxConsts) error("too many constants");
      fs->null_index = int(fs->consts.size());
      fs->consts.push_back(Value());
    }
    return uint32_t(fs->null_index);
  }
  uint32_t str_const(const Value &s) { return add_const(s); }
  uint32_t str_const(const char *s) { return add_const(str_value(ss, s)); }

  // ------------------------------------------------------------ placing expressions

  // Emits code that writes e's value to register r (operands are read before r is written).
  void emit_into(const Expr &e, uint32_t r) {
    switch (e.k) {
      case E_VOID: error("expression expected");
      case E_NULL: emit(Op::Nulls, r, 1); break;
      case E_TRUE: emit(Op::Bool, r, 1); break;
      case E_FALSE: emit(Op::Bool, r, 0); break;
      case E_INT: {
        Instr i = mk(Op::Int, uint16_t(r));
        i.set_sbx(e.ival);
        emit(i);
        break;
      }
      case E_FLOAT: {
        // The float's bits are copied unchanged into the integer operand, so the value is not
        // rounded.
        uint32_t bits;
        memcpy(&bits, &e.fval, 4);
        Instr i = mk(Op::Float, uint16_t(r));
        i.set_sbx(int32_t(bits));
        emit(i);
        break;
      }
      case E_K: {
        Instr i = mk(Op::Const, uint16_t(r));
        i.set_sbx(int32_t(e.idx));
        emit(i);
        break;
      }
      case E_REG:
      case E_LOCAL:
        // No instruction is needed when the value is already there.
        if (e.reg != r) emit(Op::Copy, r, e.reg);
        break;
      case E_CELL: emit(Op::GetCell, r, e.idx); break;
      case E_MEMBER: emit(Op::Get, r, e.reg, e.key, e.key_k ? 1 : 0); break;
      case E_NAME: {
        Instr i = mk(Op::GetName, uint16_t(r));
        i.set_sbx(int32_t(e.idx));
        emit(i);
        break;
      }
    }
  }
  void reserve(uint32_t r) {
    // Raises the top to cover r but does not lower it, and keeps maxregs, which sizes the frame,
    // in step.
    if (r >= nactive() && fs->freereg <= r) {
      fs->freereg = r + 1;
      if (fs->freereg > fs->maxregs) fs->maxregs = fs->freereg;
    }
  }
  // Leaves e's value in the allocated register r, releasing e's temporaries (r stays taken).
  void to_reg(Expr &e, uint32_t r) {
    emit_into(e, r);
    free_expr(e);
    reserve(r);
    e = reg_expr(r);
  }
  // Leaves e's value in register target and frees everything above it.
  void place(Expr &e, uint32_t target) {
    // The value may already be in place, as happens with the first argument of a call whose result
    // is a temporary.
    if (!(e.k == E_REG && e.reg == target)) {
      emit_into(e, target);
    }
    // Resetting the top and allocating once leaves it at exactly target + 1, whatever temporaries
    // the expression used.
    fs->freereg = target;
    alloc_reg();
    e = reg_expr(target);
  }
  // A register holding e's value: a local's own register, or a temporary.
  uint16_t any_reg(Expr &e) {
    if (e.k == E_LOCAL || e.k == E_REG) return e.reg;
    return next_reg(e);
  }
  // A temporary on top holding e's value.
  uint16_t next_reg(Expr &e) {
    // A temporary already on top is reused. Otherwise the old registers are freed first, so the
    // result may land on one of them: a member of the object in register 3 can be read into 3.
    if (e.k == E_REG && e.reg + 1u == fs->freereg && e.reg >= nactive()) return e.reg;
    free_expr(e);
    const uint16_t r = alloc_reg();
    emit_into(e, r);
    e = reg_expr(r);
    return r;
  }
  static Expr reg_expr(uint32_t r) {
    Expr e;
    e.k = E_REG;
    e.reg = uint16_t(r);
    return e;
  }

  // ------------------------------------------------------------ scopes and names

  void add_local(const Value &name, uint32_t reg) {
    LocalVar l;
    l.name = name;
    l.reg = uint16_t(reg);
    l.start_pc = pc();
    l.captured = false;
    fs->actives.push_back(l);
  }
  // Declares a local in the next register (which must be the top of the locals).
  uint32_t declare_local(const Value &name) {
    const uint32_t r = nactive();
    // If the register was already taken by place(), it is adopted with its value; otherwise it is
    // allocated here.
    if (fs->freereg < r + 1) {
      fs->freereg = r;
      alloc_reg();
    }
    add_local(name, r);
    return r;
  }
  void end_locals(uint32_t keep) {
    while (nactive() > keep) {
      LocalVar &l = fs->actives.back();
      // Locals with a null name are the hidden ones of foreach and switch, and get no debug entry.
      if (l.name.is_str()) {
        LocalInfo info;
        info.name = l.name.str();
        info.start_pc = l.start_pc;
        info.end_pc = pc();
        info.reg = l.reg;
        fs->debug_locals.push_back(info);
        fs->debug_names.push_back(l.name);
      }
      fs->actives.pop_back();
    }
    fs->freereg = keep;
  }
  bool any_captured(uint32_t from) const {
    for (uint32_t i = from; i < fs->actives.size(); ++i)
      if (fs->actives[i].captured) return true;
    return false;
  }
  void open_block(bool loop_body = false) { fs->blocks.push_back(Block{nactive(), loop_body}); }
  // Ends a block; its locals are cleared so what they held is released when the block is left.
  void close_block() {
    const uint32_t keep = fs->blocks.back().nactive;
    // Close has to come before Nulls: captured variables must move into their cells before their
    // registers are wiped.
    if (any_captured(keep)) emit(Op::Close, keep);
    if (!fs->blocks.back().loop_body && nactive() > keep) emit(Op::Nulls, keep, nactive() - keep);
    end_locals(keep);
    fs->blocks.pop_back();
  }
  // After a loop: its body's registers (locals and temporaries) drop what they still hold.
  void clear_from(uint32_t level) {
    // Goes up to maxregs and not just to the current top, because the body's locals and
    // temporaries are already out of scope here.
    if (fs->maxregs > level) emit(Op::Nulls, level, std::min<uint32_t>(fs->maxregs - level, 0xFFFF));
  }
  void loop_body() {
    fs->body_next = true;
    statement();
  }

  static int find_local(FuncState *f, Str *name) {
    // Searches from the newest, so an inner declaration hides an outer one of the same name. Names
    // are compared by pointer, as strings are interned.
    for (size_t i = f->actives.size(); i-- > 0;)
      if (f->actives[i].name.u.o == name) return int(i);
    return -1;
  }
  static int find_cell(FuncState *f, Str *name) {
    for (size_t i = 0; i < f->cells.size(); ++i)
      if (f->cells[i].name.u.o == name) return int(i);
    return -1;
  }
  // Cell number of a free variable of f named name, or -1 when no enclosing function has it.
  int resolve_cell(FuncState *f, const Value &name) {
    // A variable used twice keeps one cell. Going by name is enough because the enclosing
    // function's locals do not change while this one is being compiled.
    const int c = find_cell(f, name.str());
    if (c >= 0) return c;
    FuncState *p = f->parent;
    if (!p) return -1;
    uint16_t index;
    bool from_local;
    const int l = find_local(p, name.str());
    if (l >= 0) {
      // Tells the enclosing function to emit Close when the variable's block ends.
      p->actives[size_t(l)].captured = true;
      index = p->actives[size_t(l)].reg;
      from_local = true;
    } else {
      // Functions in between get a cell as well. If x is in register 2 of the outermost function
      // and is used two levels down, the middle function records {x, 2, from a local} and the
      // inner one {x, 0, from a cell}.
      const int pc = resolve_cell(p, name);
      if (pc < 0) return -1;
      index = uint16_t(pc);
      from_local = false;
    }
    if (f->cells.size() >= 0xFFFF) error("too many free variables");
    f->cells.push_back(FuncState::CellEntry{name, index, from_local});
    return int(f->cells.size() - 1);
  }
  Expr const_expr(const Value &v) {
    Expr e;
    switch (v.type) {
      case OT_NULL: e.k = E_NULL; break;
      case OT_INTEGER: e.k = E_INT; e.ival = v.u.i; break;
      case OT_FLOAT: e.k = E_FLOAT; e.fval = v.u.f; break;
      case OT_BOOL: e.k = v.u.i ? E_TRUE : E_FALSE; break;
      // Strings and tables become constants; numbers, booleans and null stay literal and can be
      // folded into instructions.
      default: e.k = E_K; e.idx = add_const(v); break;
    }
    return e;
  }
  Expr resolve(const Value &name) {
    Expr e;
    // The order decides what hides what: own locals, then variables of enclosing functions, then
    // const and enum names, and last a name looked up at run time.
    const int l = find_local(fs, name.str());
    if (l >= 0) {
      e.k = E_LOCAL;
      e.reg = fs->actives[size_t(l)].reg;
      return e;
    }
    const int c = resolve_cell(fs, name);
    if (c >= 0) {
      e.k = E_CELL;
      e.idx = uint32_t(c);
      return e;
    }
    if (ss->consts.type == OT_TABLE) {
      Value *cv = table_get(ss->consts.tab(), name);
      if (cv) {
        e = const_expr(*cv);
        if (cv->type == OT_TABLE) e.const_name = name.str();
        return e;
      }
    }
    e.k = E_NAME;
    e.idx = str_const(name);
    return e;
  }

  // ------------------------------------------------------------ expressions

  Expr expr_comma() {
    Expr e = expr();
    while (tok() == ',') {
      next();
      free_expr(e);
      e = expr();
    }
    return e;
  }

  static bool is_assign_op(int t) {
    return t == '=' || t == T_NEWSLOT || t == T_ADDEQ || t == T_SUBEQ || t == T_MULEQ || t == T_DIVEQ ||
           t == T_MODEQ;
  }

  Expr expr() {
    Depth d(this);
    Expr e = ternary();
    if (is_assign_op(tok())) return assignment(e);
    return e;
  }

  Expr ternary() {
    Expr e = binary(0);
    if (tok() != '?') return e;
    next();
    // The condition's temporary is freed before the result register is taken. Both branches write
    // that one register, so the code after them need not know which ran.
    const uint32_t jf = cond_jump(e, false);
    const uint16_t r = alloc_reg();
    Expr a = expr();
    to_reg(a, r);
    const uint32_t je = emit_jump(Op::Jump);
    expect(':');
    patch_here(jf);
    Expr b = expr();
    to_reg(b, r);
    patch_here(je);
    return reg_expr(r);
  }

  // Higher numbers bind tighter. 0 means the token is not a binary operator and ends the loop in
  // binary().
  static int precedence(int t) {
    switch (t) {
      case T_OR: return 1;
      case T_AND:
      case T_IN: return 2;
      case '|': return 3;
      case '^': return 4;
      case '&': return 5;
      case T_EQ:
      case T_NE:
      case T_CMP3: return 6;
      case '<':
      case '>':
      case T_LE:
      case T_GE:
      case T_INSTANCEOF: return 7;
      case T_SHL:
      case T_SHR:
      case T_USHR: return 8;
      case '+':
      case '-': return 9;
      case '*':
      case '/':
      case '%': return 10;
      default: return 0;
    }
  }
  static Op binop(int t) {
    switch (t) {
      case '+': return Op::Add;
      case '-': return Op::Sub;
      case '*': return Op::Mul;
      case '/': return Op::Div;
      case '%': return Op::Mod;
      case '&': return Op::BitAnd;
      case '|': return Op::BitOr;
      case '^': return Op::BitXor;
      case T_SHL: return Op::Shl;
      case T_SHR: return Op::Shr;
      case T_USHR: return Op::UShr;
      case T_EQ: return Op::Eq;
      case T_NE: return Op::Ne;
      case '<': return Op::Lt;
      case '>': return Op::Gt;
      case T_LE: return Op::Le;
      case T_GE: return Op::Ge;
      case T_CMP3: return Op::Cmp3;
      case T_IN: return Op::In;
      default: return Op::InstanceOf;
    }
  }

  Expr binary(int limit) {
    Expr l = unary();
    for (;;) {
      const int t = tok();
      const int p = precedence(t);
      // The right side is parsed with the operator's own level as limit, so an operator of equal
      // level stops it and a - b - c groups as (a - b) - c.
      if (p <= limit) break;
      next();
      if (t == T_AND || t == T_OR) {
        // The left value is moved to a temporary because it may itself be the result: in `a || b`
        // the jump skips b and leaves a's value in r.
        const uint16_t r = next_reg(l);
        const uint32_t j = emit_jump(t == T_AND ? Op::JumpIfNot : Op::JumpIf, r);
        Expr rhs = binary(p);
        to_reg(rhs, r);
        patch_here(j);
        l = reg_expr(r);
        continue;
      }
      const uint16_t a = any_reg(l);
      Expr rhs = binary(p);
      // Small integers go into the instruction. x - 5 becomes AddI with -5 and a flag saying it
      // was a subtraction; the range stops at -32767 because 32768 would not fit 16 signed bits
      // after negation.
      if ((t == '+' || t == '-') && rhs.k == E_INT && rhs.ival >= -32767 && rhs.ival <= 32767) {
        free_expr(l);
        const uint16_t d = alloc_reg();
        emit(Op::AddI, d, a, uint16_t(int16_t(t == '+' ? rhs.ival : -rhs.ival)), t == '-' ? 1 : 0);
        l = reg_expr(d);
        continue;
      }
      const Op op = binop(t);
      // A constant right operand is used straight from the constant table, marked by the last
      // argument. In and InstanceOf are left out and get registers on both sides.
      if (op != Op::In && op != Op::InstanceOf && (is_const_key(rhs) || rhs.k == E_NULL)) {
        const uint32_t k = rhs.k == E_NULL ? null_const() : key_const(rhs);
        if (k <= 0xFFFF) {
          free_expr(l);
          const uint16_t d = alloc_reg();
          emit(op, d, a, k, 1);
          l = reg_expr(d);
          continue;
        }
      }
      const uint16_t b = any_reg(rhs);
      // Freed in reverse order of allocation, so the result can reuse the left operand's register.
      free_expr(rhs);
      free_expr(l);
      const uint16_t d = alloc_reg();
      emit(op, d, a, b);
      l = reg_expr(d);
    }
    return l;
  }

  Expr unary_op(Op op) {
    next();
    Expr e = unary();
    const uint16_t r = any_reg(e);
    free_expr(e);
    const uint16_t d = alloc_reg();
    emit(op, d, r);
    return reg_expr(d);
  }

  Expr unary() {
    Depth d(this);
    switch (tok()) {
      case '-': {
        next();
        Expr e = unary();
        if (e.k == E_INT) {
          // Negates in unsigned arithmetic, so the lowest integer wraps to itself instead of
          // overflowing.
          e.ival = int32_t(0u - uint32_t(e.ival));
          return e;
        }
        if (e.k == E_FLOAT) {
          e.fval = -e.fval;
          return e;
        }
        const uint16_t r = any_reg(e);
        free_expr(e);
        const uint16_t dr = alloc_reg();
        emit(Op::Neg, dr, r);
        return reg_expr(dr);
      }
      case '~': return unary_op(Op::BitNot);
      case '!': return unary_op(Op::Not);
      case T_TYPEOF: return unary_op(Op::TypeOf);
      case T_CLONE: return unary_op(Op::Clone);
      case T_RESUME: return unary_op(Op::Resume);
      case T_INC:
      case T_DEC: {
        const int delta = tok() == T_INC ? 1 : -1;
        next();
        Expr e = unary();
        return increment(e, delta, true);
      }
      case T_DELETE: {
        next();
        Expr e = unary();
        if (e.k != E_MEMBER) error("can't delete this expression");
        uint16_t key = e.key;
        if (e.key_k) {
          // Delete takes its key from a register, so a constant key is loaded into a short-lived
          // one.
          key = alloc_reg();
          Instr i = mk(Op::Const, key);
          i.set_sbx(int32_t(e.key));
          emit(i);
          free_reg(key);
        } else {
          free_reg(e.key);
        }
        // The register numbers freed here are still read by the Delete below; its result may take
        // one of them over.
        free_reg(e.reg);
        const uint16_t r = alloc_reg();
        emit(Op::Delete, r, e.reg, key);
        return reg_expr(r);
      }
      default: return postfix(primary());
    }
  }

  // ++x / --x (prefix) and x++ / x-- (postfix).
  Expr increment(Expr &e, int delta, bool prefix) {
    const uint16_t d16 = uint16_t(int16_t(delta));
    switch (e.k) {
      case E_LOCAL:
        if (prefix) {
          emit(Op::AddI, e.reg, e.reg, d16);
          return e;
        } else {
          const uint16_t t = alloc_reg();
          emit(Op::Copy, t, e.reg);
          emit(Op::AddI, e.reg, e.reg, d16);
          return reg_expr(t);
        }
      case E_CELL:
      case E_MEMBER:
      case E_NAME: {
        // Copied because the place is used twice, once to read the old value and once to store the
        // new one. Its object and key registers lie below t and stay taken meanwhile.
        const Expr target = e;
        const uint16_t t = alloc_reg();
        emit_into(target, t);
        uint16_t nv = t;
        // Postfix returns the old value, so the sum needs a second register; prefix adds in place
        // and returns t.
        if (!prefix) nv = alloc_reg();
        emit(Op::AddI, nv, t, d16);
        store(target, nv);
        if (!prefix) free_reg(nv);
        return reg_expr(t);
      }
      default: error("can't increment this expression");
    }
  }

  // Writes register v to an assignable expression.
  void store(const Expr &target, uint16_t v) {
    switch (target.k) {
      case E_LOCAL:
        if (target.reg != v) emit(Op::Copy, target.reg, v);
        break;
      case E_CELL: emit(Op::SetCell, target.idx, v); break;
      case E_MEMBER: emit(Op::Set, target.reg, target.key, v, target.key_k ? 1 : 0); break;
      case E_NAME: emit(Op::SetName, v, target.idx); break;
      default: error("can't assign to this expression");
    }
  }

  Expr assignment(Expr &lhs) {
    const int op = tok();
    next();
    if (op == '=') {
      if (lhs.k == E_LOCAL) {
        // Calling expr() again makes assignment right-associative: a = b = 1 assigns b first.
        Expr v = expr();
        to_reg(v, lhs.reg);
        return lhs;
      }
      if (lhs.k != E_CELL && lhs.k != E_MEMBER && lhs.k != E_NAME) error("can't assign to this expression");
      Expr v = expr();
      const uint16_t r = any_reg(v);
      store(lhs, r);
      return v;
    }
    // `<-` on a bare name creates the slot in register 0, which is `this`. On a member it uses the
    // object and key already parsed.
    if (op == T_NEWSLOT) {
      Expr v = expr();
      const uint16_t r = any_reg(v);
      if (lhs.k == E_MEMBER)
        emit(Op::NewSlot, lhs.reg, lhs.key, r, lhs.key_k ? 1 : 0);
      else if (lhs.k == E_NAME)
        emit(Op::NewSlot, 0, lhs.idx, r, 1);
      else
        error("can't create a slot with '<-' here");
      return v;
    }
    Op aop = op == T_ADDEQ ? Op::Add : op == T_SUBEQ ? Op::Sub : op == T_MULEQ ? Op::Mul : op == T_DIVEQ ? Op::Div : Op::Mod;
    if (lhs.k == E_LOCAL) {
      Expr v = expr();
      // Same folding as in binary(): n += 3 is a single AddI on n's own register.
      if ((aop == Op::Add || aop == Op::Sub) && v.k == E_INT && v.ival >= -32767 && v.ival <= 32767) {
        emit(Op::AddI, lhs.reg, lhs.reg, uint16_t(int16_t(aop == Op::Add ? v.ival : -v.ival)), aop == Op::Sub ? 1 : 0);
        return lhs;
      }
      const uint16_t r = any_reg(v);
      emit(aop, lhs.reg, lhs.reg, r);
      free_expr(v);
      return lhs;
    }
    if (lhs.k != E_CELL && lhs.k != E_MEMBER && lhs.k != E_NAME) error("can't assign to this expression");
    const uint16_t t = alloc_reg();
    // The old value is read before the right side is compiled, so in o.n += f() a change f makes
    // to o.n is overwritten.
    emit_into(lhs, t);
    Expr v = expr();
    const uint16_t r = any_reg(v);
    emit(aop, t, t, r);
    free_expr(v);
    store(lhs, t);
    return reg_expr(t);
  }

  // A member name after '.': identifiers and keywords alike.
  Value member_name() {
    // Depends on the keyword tokens from T_BASE to T_RAWCALL being contiguous, so the order of
    // that part of the token list matters.
    if (tok() == T_IDENT || (tok() >= T_BASE && tok() <= T_RAWCALL)) {
      char buf[32];
      const char *w = tok() == T_IDENT ? nullptr : lex.tok_name(tok(), buf, sizeof buf);
      Value v;
      if (w) {
        const size_t n = strlen(w);
        // For the name 'class', quotes included, n is 7, so 5 characters are taken from the second
        // one on.
        v = str_value(ss, w + 1, n - 2);  // strip the quotes of the token name
      } else {
        v = str_value(ss, lex.text.data(), lex.text.size());
      }
      next();
      return v;
    }
    char b[32];
    error("expected member name, found %s", lex.tok_name(tok(), b, sizeof b));
  }

  static bool is_const_key(const Expr &e) { return e.k == E_K || e.k == E_INT || e.k == E_FLOAT; }
  uint32_t key_const(const Expr &e) {
    if (e.k == E_K) return e.idx;
    if (e.k == E_INT) return add_const(Value::integer(e.ival));
    return add_const(Value::real(e.fval));
  }

  Expr member(Expr &obj, const Value &name) {
    // members of a compile-time constant table (an enum) fold to their value
    if (obj.k == E_K && fs->consts[obj.idx].type == OT_TABLE) {
      Value *v = table_get(fs->consts[obj.idx].tab(), name);
      // Scalars and, on the next line, strings are folded. Other objects fall through to a normal
      // member read at run time.
      if (v && !v->is_ref()) return const_expr(*v);
      if (v && v->is_str()) return const_expr(*v);
      // A wrong enum member is thus reported while compiling and does not turn into a failed
      // lookup later.
      if (!v) error("invalid constant [%s.%s]", obj.const_name ? obj.const_name->chars : "?", name.str()->chars);
    }
    const bool is_base = obj.is_base;
    Expr m;
    m.k = E_MEMBER;
    m.reg = any_reg(obj);
    m.key = uint16_t(str_const(name));
    m.key_k = true;
    m.is_base = is_base;
    return m;
  }

  Expr postfix(Expr e) {
    for (;;) {
      switch (tok()) {
        case '.': {
          next();
          Value name = member_name();
          e = member(e, name);
          break;
        }
        case '[': {
          next();
          // The object is fixed in a register before the key is compiled, so the key ends up above
          // it, as free_expr expects.
          const uint16_t obj = any_reg(e);
          Expr k = expr_comma();
          expect(']');
          Expr m;
          m.k = E_MEMBER;
          m.reg = obj;
          if (is_const_key(k)) {
            m.key = uint16_t(key_const(k));
            m.key_k = true;
          } else {
            m.key = any_reg(k);
          }
          e = m;
          break;
        }
        case '(':
          e = call(e);
          // The brace must be on the line of the call; on a new line it starts a separate block.
          if (tok() == '{' && !lex.nl_before && !no_initializer) initializer(e);
          break;
        case T_INC:
        case T_DEC: {
          // On a new line ++ belongs to the next statement as a prefix operator.
          if (lex.nl_before) return e;
          const int delta = tok() == T_INC ? 1 : -1;
          next();
          return increment(e, delta, false);
        }
        default: return e;
      }
    }
  }

  // The post-call initializer: f() { a = 1, [k] = v } assigns the members of the result.
  void initializer(const Expr &obj) {
    next();
    while (tok() != '}') {
      Expr key;
      if (accept('[')) {
        key = expr();
        expect(']');
      } else {
        key = const_expr(member_name());
      }
      if (!accept(':')) expect('=');
      Expr val = expr();
      // Uses Set and not NewSlot, so the members are assigned the way obj.key = value would be.
      if (is_const_key(key)) {
        const uint32_t k = key_const(key);
        const uint16_t r = any_reg(val);
        emit(Op::Set, obj.reg, k, r, 1);
      } else {
        const uint16_t k = any_reg(key);
        const uint16_t r = any_reg(val);
        emit(Op::Set, obj.reg, k, r, 0);
      }
      // Drops the temporaries of this entry but keeps the object, which is still the value of the
      // whole expression.
      fs->freereg = obj.reg + 1u;
      if (!accept(',')) accept(';');
    }
    next();
  }

  // Arguments after '(' into base+2, base+3...; returns their number.
  uint32_t arguments(uint32_t first) {
    expect('(');
    uint32_t n = 0;
    while (tok() != ')') {
      Expr a = expr();
      if (first + n >= kMaxRegs) error("too many arguments");
      place(a, first + n);
      ++n;
      // After a comma the loop tests for the closing parenthesis again, so a trailing comma is
      // accepted.
      if (!accept(',')) break;
    }
    expect(')');
    return n;
  }

  Expr call(Expr &fn) {
    uint16_t base;
    // A call needs the function in base, `this` in base + 1 and the arguments from base + 2. How
    // the first two are filled depends on how the function was named.
    if (fn.k == E_MEMBER) {
      const Expr f = fn;
      // The registers are released before the call's own are taken, so base may be the register
      // that held the object; f keeps the numbers for PrepCall.
      free_expr(f);
      base = alloc_reg();
      alloc_reg();
      emit(Op::PrepCall, base, f.reg, f.key, f.key_k ? 1 : 0);
      // A method called through `base` runs on the caller's own object, so register 0 replaces
      // what was put there as `this`.
      if (f.is_base) emit(Op::Copy, base + 1, 0);
    } else if (fn.k == E_NAME) {
      base = alloc_reg();
      Instr i = mk(Op::NameThis, base);
      i.set_sbx(int32_t(fn.idx));
      emit(i);
      alloc_reg();
    } else {
      // Any other callee, such as a local variable or the result of another call, gets the current
      // `this`.
      base = next_reg(fn);
      alloc_reg();
      emit(Op::Copy, base + 1, 0);
    }
    const uint32_t n = arguments(base + 2u);
    // The count includes `this`: o.f(1, 2) with base 5 has arguments in 7 and 8 and emits Call 5,
    // 3, 5. The result replaces the function in base.
    fs->last_call = int(emit(Op::Call, base, n + 1, base));
    fs->freereg = base + 1u;
    return reg_expr(base);
  }

  Expr rawcall() {
    next();
    expect('(');
    // Here the script passes `this` itself as the first value after the function, so n already
    // counts it and nothing is inserted.
    const uint32_t base = fs->freereg;
    Expr f = expr();
    place(f, base);
    uint32_t n = 0;
    while (accept(',')) {
      Expr a = expr();
      place(a, base + 1 + n);
      ++n;
    }
    expect(')');
    if (n == 0) error("rawcall needs the function and its 'this'");
    fs->last_call = int(emit(Op::Call, base, n, base));
    fs->freereg = base + 1;
    return reg_expr(base);
  }

  Expr primary() {
    Expr e;
    switch (tok()) {
      case T_INTEGER:
        e.k = E_INT;
        e.ival = lex.ival;
        next();
        return e;
      case T_FLOAT:
        e.k = E_FLOAT;
        e.fval = lex.fval;
        next();
        return e;
      case T_STRING:
        e.k = E_K;
        e.idx = add_const(str_value(ss, lex.text.data(), lex.text.size()));
        next();
        return e;
      case T_NULL: next(); e.k = E_NULL; return e;
      case T_TRUE: next(); e.k = E_TRUE; return e;
      case T_FALSE: next(); e.k = E_FALSE; return e;
      case T_LINE:
        e.k = E_INT;
        e.ival = int32_t(lex.tok_line);
        next();
        return e;
      case T_FILE:
        next();
        e.k = E_K;
        e.idx = add_const(source);
        return e;
      case T_IDENT: {
        Value name = ident_value();
        return resolve(name);
      }
      case T_THIS:
        next();
        e.k = E_LOCAL;
        e.reg = 0;
        return e;
      case T_BASE: {
        next();
        const uint16_t r = alloc_reg();
        emit(Op::Base, r);
        e = reg_expr(r);
        // Marks the register so that member() and then call() know to pass the current `this`.
        e.is_base = true;
        return e;
      }
      case T_DCOLON: {
        next();
        Value name = member_name();
        const uint16_t r = alloc_reg();
        emit(Op::Root, r);
        e.k = E_MEMBER;
        e.reg = r;
        e.key = uint16_t(str_const(name));
        e.key_k = true;
        return e;
      }
      case '(': {
        next();
        e = expr_comma();
        expect(')');
        return e;
      }
      case '[': return array_expr();
      case '{': return table_expr('}');
      case T_FUNCTION: {
        next();
        Value name;
        if (tok() == T_IDENT) name = ident_value();
        return function_body(name, false);
      }
      case '@': {
        next();
        return function_body(Value(), true);
      }
      case T_CLASS: next(); return class_expr();
      case T_RAWCALL: return rawcall();
      default: {
        char b[32];
        error("expression expected, found %s", lex.tok_name(tok(), b, sizeof b));
      }
    }
  }

  Expr array_expr() {
    next();
    const uint16_t t = alloc_reg();
    // Emitted with size 0 now; the number of items is known only after the last one and is written
    // back below.
    const uint32_t at = emit(Op::NewArray, t, 0);
    uint32_t n = 0;
    while (tok() != ']') {
      Expr v = expr();
      const uint16_t r = any_reg(v);
      emit(Op::Append, t, r);
      free_expr(v);
      fs->freereg = t + 1u;
      ++n;
      accept(',');  // the commas between items are optional
    }
    expect(']');
    // The operand has 16 bits, so 70000 items are noted as 0xFFFF; the items themselves are added
    // by the Append instructions.
    fs->code[at].b = uint16_t(n > 0xFFFF ? 0xFFFF : n);
    return reg_expr(t);
  }

  // Table constructor; also the attribute tables of classes (closed by '/>').
  Expr table_expr(int close) {
    next();
    const uint16_t t = alloc_reg();
    const uint32_t at = emit(Op::NewTable, t, 0);
    uint32_t n = 0;
    while (tok() != close) {
      Expr key, val;
      if (tok() == T_FUNCTION) {
        next();
        Value name = ident_value();
        key = const_expr(name);
        val = function_body(name, false);
      } else if (tok() == '[') {
        // A computed key takes '=' only, while names and strings also accept ':', which lets
        // JSON-style tables parse.
        next();
        key = expr();
        expect(']');
        expect('=');
        val = expr();
      } else if (tok() == T_STRING) {
        key = const_expr(str_value(ss, lex.text.data(), lex.text.size()));
        next();
        if (!accept(':')) expect('=');
        val = expr();
      } else {
        Value name = member_name();
        key = const_expr(name);
        if (!accept(':')) expect('=');
        val = expr();
      }
      emit_slot(t, key, val);
      // Leaves the table alone on top, so entries do not pile up registers.
      fs->freereg = t + 1u;
      ++n;
      if (!accept(',')) accept(';');
    }
    next();
    fs->code[at].b = uint16_t(n > 0xFFFF ? 0xFFFF : n);
    return reg_expr(t);
  }

  // obj[key] <- val with key as a constant when it is one.
  void emit_slot(uint16_t obj, Expr &key, Expr &val) {
    if (is_const_key(key)) {
      const uint32_t k = key_const(key);
      const uint16_t r = any_reg(val);
      emit(Op::NewSlot, obj, k, r, 1);
    } else {
      const uint16_t k = any_reg(key);
      const uint16_t r = any_reg(val);
      emit(Op::NewSlot, obj, k, r, 0);
    }
  }

  // ------------------------------------------------------------ functions and classes

  // Parses '(' parameters ')' and the body; leaves the closure in a new register.
  Expr function_body(const Value &name, bool lambda) {
    // The closure's register is taken first; the environment and default values must follow it
    // without gaps, because the Closure instruction names only this one.
    const uint16_t a = alloc_reg();
    FuncState nf;
    nf.parent = fs;
    nf.name = name;
    bool has_env = false;
    if (!lambda && tok() == '[') {  // function[env](...) binds its environment
      next();
      Expr env = expr();
      expect(']');
      place(env, a + 1u);
      has_env = true;
    }
    // For function(x, y = 1, z = 2) with a = 4, the defaults go to 5 and 6, or to 6 and 7 when an
    // environment is bound.
    const uint32_t first_default = a + 1u + (has_env ? 1u : 0u);
    expect('(');
    while (tok() != ')') {
      if (tok() == T_VARARGS) {
        next();
        nf.varargs = true;
        break;
      }
      Value pname = ident_value();
      for (auto &p : nf.param_names)
        if (p.u.o == pname.u.o) error("parameter '%s' declared twice", pname.str()->chars);
      nf.param_names.push_back(pname);
      if (accept('=')) {
        // Compiled while fs is still the enclosing function, so defaults are evaluated there, when
        // the closure is created, and cannot refer to the other parameters.
        Expr d = expr();
        place(d, first_default + nf.ndefaults);
        ++nf.ndefaults;
      } else if (nf.ndefaults) {
        // Once a parameter has a default, those after it need one too, so the defaults belong to
        // the last parameters and a count is enough to match them.
        error("expected '=' (a default value) for parameter '%s'", pname.str()->chars);
      }
      if (nf.param_names.size() > 250) error("too many parameters");
      if (!accept(',')) break;
    }
    expect(')');
    FuncState *saved = fs;
    fs = &nf;
    // `this` is register 0 in every function, which the rest of the compiler relies on; parameters
    // follow from 1, then vargv.
    add_local(Value::object(OT_STRING, ss->s_this), 0);
    for (auto &p : nf.param_names) add_local(p, nactive());
    nf.nparams = uint32_t(nf.param_names.size()) + 1;
    if (nf.varargs) add_local(Value::object(OT_STRING, ss->s_vargv), nactive());
    nf.freereg = nactive();
    if (nf.maxregs < nf.freereg) nf.maxregs = nf.freereg;
    if (lambda) {
      Expr e = expr();
      const uint16_t r = any_reg(e);
      emit(Op::Return, r, 0, 0, 1);
    } else {
      statement();
    }
    // Covers a body that runs off its end; after an explicit return it is not reached.
    emit(Op::Return, 0, 0, 0, 0);
    Value proto = finish(nf);
    fs = saved;
    if (fs->protos.size() >= 0xFFFF) error("too many functions");
    fs->protos.push_back(proto);
    Instr i = mk(Op::Closure, a);
    i.set_sbx(int32_t(fs->protos.size() - 1));
    i.x = has_env ? 1 : 0;
    emit(i);
    // Releases the environment and defaults, which the closure has taken over by now.
    fs->freereg = a + 1u;
    return reg_expr(a);
  }

  Value finish(FuncState &f) {
    // Ends the debug ranges of the locals still active, so it must come before debug_locals is
    // copied.
    end_locals(0);
    Proto *p = proto_new(ss);
    Value pv = Value::object(OT_FUNCPROTO, p);
    p->ncode = uint32_t(f.code.size());
    p->code = static_cast<Instr *>(mem_alloc(sizeof(Instr) * p->ncode));
    memcpy(p->code, f.code.data(), sizeof(Instr) * p->ncode);
    p->lines = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * p->ncode));
    memcpy(p->lines, f.lines.data(), sizeof(uint32_t) * p->ncode);
    // One cache entry per instruction, found by the same index as the code and zeroed to start
    // empty.
    p->caches = static_cast<SlotCache *>(mem_alloc(sizeof(SlotCache) * p->ncode));
    memset(static_cast<void *>(p->caches), 0, sizeof(SlotCache) * p->ncode);
    p->nconsts = uint32_t(f.consts.size());
    // Asks for at least one element, here and for the arrays below, so that the size is not zero.
    p->consts = static_cast<Value *>(mem_alloc(sizeof(Value) * (p->nconsts ? p->nconsts : 1)));
    for (uint32_t i = 0; i < p->nconsts; ++i) new (&p->consts[i]) Value(f.consts[i]);
    p->nprotos = uint32_t(f.protos.size());
    p->protos = static_cast<Proto **>(mem_alloc(sizeof(Proto *) * (p->nprotos ? p->nprotos : 1)));
    for (uint32_t i = 0; i < p->nprotos; ++i) {
      p->protos[i] = f.protos[i].proto();
      // The Proto stores plain pointers to prototypes and strings, so it takes a reference on
      // each; the FuncState's own are dropped when it goes away.
      incref(p->protos[i]);
    }
    p->ncells = uint16_t(f.cells.size());
    p->cells = static_cast<CellDesc *>(mem_alloc(sizeof(CellDesc) * (p->ncells ? p->ncells : 1)));
    for (uint32_t i = 0; i < p->ncells; ++i) {
      p->cells[i].name = f.cells[i].name.str();
      incref(p->cells[i].name);
      p->cells[i].index = f.cells[i].index;
      p->cells[i].from_local = f.cells[i].from_local;
    }
    p->nlocals = uint32_t(f.debug_locals.size());
    p->locals = static_cast<LocalInfo *>(mem_alloc(sizeof(LocalInfo) * (p->nlocals ? p->nlocals : 1)));
    for (uint32_t i = 0; i < p->nlocals; ++i) {
      p->locals[i] = f.debug_locals[i];
      incref(p->locals[i].name);
    }
    p->nparams = uint16_t(f.nparams);
    // Has room for nparams names, but `this` is counted there and has no entry, so the last slot
    // is not filled.
    p->param_names = static_cast<Str **>(mem_alloc(sizeof(Str *) * p->nparams));
    for (uint32_t i = 0; i + 1 < p->nparams; ++i) {
      p->param_names[i] = f.param_names[i].str();
      incref(p->param_names[i]);
    }
    p->ndefaults = uint16_t(f.ndefaults);
    p->maxregs = uint16_t(f.maxregs);
    p->varargs = f.varargs;
    p->generator = f.generator;
    if (f.name.is_str()) {
      p->name = f.name.str();
      incref(p->name);
    }
    if (source.is_str()) {
      p->source = source.str();
      incref(p->source);
    }
    return pv;
  }

  Expr class_expr() {
    const uint16_t c = alloc_reg();
    uint8_t x = 0;
    uint16_t breg = 0, areg = 0;
    if (accept(T_EXTENDS)) {
      const bool saved = no_initializer;
      // The old value is restored after the base expression, so that calls further on can have
      // initializers again.
      no_initializer = true;  // `extends f() {` opens the class body
      Expr b = postfix(primary());
      no_initializer = saved;
      breg = alloc_reg();
      place(b, breg);
      // Flag 1 says a base class was given and flag 2 an attribute table; without them the
      // register operands stay 0 and mean nothing.
      x |= 1;
    }
    if (tok() == T_ATTR_OPEN) {
      Expr at = table_expr(T_ATTR_CLOSE);
      // table_expr leaves its table as the top register, so that one is used directly.
      areg = uint16_t(fs->freereg - 1);
      place(at, areg);
      x |= 2;
    }
    emit(Op::NewClass, c, breg, areg, x);
    fs->freereg = c + 1u;
    expect('{');
    while (tok() != '}') {
      // Three registers in a row: with the class in 4 they are 5, 6 and 7. AddMember is given only
      // the first two, so the attributes must stay right behind the value.
      const uint16_t k = alloc_reg(), v = alloc_reg(), attrs = alloc_reg();
      uint8_t mx = 0;
      if (tok() == T_ATTR_OPEN) {
        Expr at = table_expr(T_ATTR_CLOSE);
        to_reg(at, attrs);
        fs->freereg = attrs + 1u;
        mx |= 2;
      }
      // Here flag 1 means static and flag 2 means attributes are present. Attributes come before
      // the word static.
      if (accept(T_STATIC)) mx |= 1;
      Expr key, val;
      if (tok() == T_FUNCTION) {
        next();
        Value name = member_name();
        key = const_expr(name);
        val = function_body(name, false);
      } else if (tok() == T_CONSTRUCTOR) {
        next();
        Value name = Value::object(OT_STRING, ss->s_constructor);
        key = const_expr(name);
        val = function_body(name, false);
      } else if (tok() == '[') {
        next();
        key = expr();
        expect(']');
        expect('=');
        val = expr();
      } else {
        Value name = member_name();
        key = const_expr(name);
        expect('=');
        val = expr();
      }
      // The value goes to its fixed register first, then the key. freereg is set back after each
      // so that leftovers of the expressions do not count.
      to_reg(val, v);
      fs->freereg = attrs + 1u;
      to_reg(key, k);
      fs->freereg = attrs + 1u;
      emit(Op::AddMember, c, k, v, mx);
      fs->freereg = c + 1u;
      if (!accept(';')) accept(',');
    }
    next();
    return reg_expr(c);
  }

  // ------------------------------------------------------------ statements

  void end_statement() {
    if (accept(';')) return;
    const int t = tok();
    // a statement may also end right after a closing brace: `local t = {a = 1} print(t.a)`
    if (t == '}' || t == T_EOF || t == T_CASE || t == T_DEFAULT || t == T_ELSE || lex.nl_before || lex.prev_tok == '}')
      return;
    char b[32];
    error("end of statement expected (; or new line), found %s", lex.tok_name(t, b, sizeof b));
  }
  bool at_statement_end() const {
    const int t = lex.tok;
    return t == ';' || t == '}' || t == T_EOF || lex.nl_before;
  }

  // x++ as a statement needs no copy of the old value.
  void drop_postfix_copy(const Expr &e) {
    const size_t n = fs->code.size();
    if (e.k != E_REG || n < 2) return;
    // Looks for Copy t, x followed by AddI x, x, d, which is what x++ on a local emits, and keeps
    // just the AddI. The register test makes sure t was a temporary.
    Instr &c = fs->code[n - 2];
    const Instr &inc = fs->code[n - 1];
    if (Op(c.op) == Op::Copy && c.a == e.reg && Op(inc.op) == Op::AddI && inc.a == c.b && inc.b == c.b &&
        e.reg >= nactive()) {
      c = inc;
      fs->code.pop_back();
      fs->lines.pop_back();
    }
  }

  void expression_statement() {
    Expr e = expr_comma();
    drop_postfix_copy(e);
    if (e.k == E_MEMBER || e.k == E_NAME) next_reg(e);  // a lookup can fail or run _get
    free_expr(e);
  }

  void statement() {
    Depth d(this);
    const bool body = fs->body_next;
    // Cleared at once, so that statements nested in the body are not taken for loop bodies
    // themselves.
    fs->body_next = false;
    switch (tok()) {
      case ';': next(); break;
      case '{':
        next();
        open_block(body);
        while (tok() != '}') {
          // Without this test an unclosed brace would go on to ask for a statement at the end of
          // the input and give a less clear message.
          if (tok() == T_EOF) error("expected '}'");
          statement();
        }
        next();
        close_block();
        break;
      case T_IF: if_statement(); break;
      case T_WHILE: while_statement(); break;
      case T_DO: do_statement(); break;
      case T_FOR: for_statement(); break;
      case T_FOREACH: foreach_statement(); break;
      case T_SWITCH: switch_statement(); break;
      case T_BREAK:
      case T_CONTINUE: jump_statement(); break;
      case T_RETURN: return_statement(); break;
      case T_YIELD: {
        next();
        // One yield anywhere in the body makes the whole function a generator.
        fs->generator = true;
        if (at_statement_end()) {
          emit(Op::Yield, 0, 0, 0, 0);
        } else {
          Expr e = expr_comma();
          const uint16_t r = any_reg(e);
          emit(Op::Yield, r, 0, 0, 1);
        }
        end_statement();
        break;
      }
      case T_LOCAL:
        next();
        local_statement();
        end_statement();
        break;
      case T_FUNCTION: function_statement(); break;
      case T_CLASS: class_statement(); break;
      case T_TRY: try_statement(); break;
      case T_THROW: {
        next();
        Expr e = expr_comma();
        const uint16_t r = any_reg(e);
        emit(Op::Throw, r);
        end_statement();
        break;
      }
      case T_CONST: const_statement(); break;
      case T_ENUM: enum_statement(); break;
      default:
        expression_statement();
        end_statement();
        break;
    }
    // Temporaries do not outlive a statement, so parsing methods may leave some allocated without
    // harm.
    fs->freereg = nactive();
  }

  // Parses '(' condition ')' and emits a jump taken when it is `when`.
  uint32_t condition(bool when) {
    expect('(');
    Expr c = expr_comma();
    expect(')');
    return cond_jump(c, when);
  }

  void if_statement() {
    next();
    const uint32_t jf = condition(false);
    fs->freereg = nactive();
    statement();
    if (tok() == T_ELSE) {
      next();
      // Sends the taken branch past the else part; the failed condition lands just after this
      // jump.
      const uint32_t je = emit_jump(Op::Jump);
      patch_here(jf);
      statement();
      patch_here(je);
    } else {
      patch_here(jf);
    }
  }

  void push_loop(bool is_switch, uint32_t level) {
    fs->loops.emplace_back();
    Loop &l = fs->loops.back();
    l.level = level;
    // Remembered so that break and continue can tell how many try blocks they leave.
    l.traps = fs->traps;
    l.is_switch = is_switch;
  }
  void pop_loop(uint32_t continue_target, uint32_t break_target) {
    Loop &l = fs->loops.back();
    // Targets are known only now, so the jumps collected by jump_statement are pointed here. For a
    // switch the first list is empty, as `continue` passes over it.
    for (uint32_t j : l.continues) patch(j, continue_target);
    for (uint32_t j : l.breaks) patch(j, break_target);
    fs->loops.pop_back();
  }

  // while: the condition is compiled after the body so each iteration takes one jump.
  void while_statement() {
    next();
    expect('(');
    // The condition's tokens are stored, the body is compiled, and the tokens are then replayed.
    // The code is: jump to the condition, body, condition, jump back to the body if true.
    SVec<SavedTok> cond = lex.capture_until(')');
    next();
    const uint32_t jstart = emit_jump(Op::Jump);
    const uint32_t body = pc();
    const uint32_t level = nactive();
    push_loop(false, level);
    loop_body();
    const uint32_t cont = pc();
    patch(jstart, cont);
    SavedTok close;
    // The captured tokens stop before the parenthesis, so one is made up to end the replayed
    // expression.
    close.tok = ')';
    close.line = lex.tok_line;
    close.col = lex.tok_col;
    close.nl = false;
    close.ival = 0;
    close.fval = 0;
    cond.push_back(close);
    lex.replay(cond);
    // `while ()` is caught here, where the replay starts directly with the closing parenthesis.
    if (tok() == ')') error("expression expected");
    Expr c = expr_comma();
    expect(')');
    const uint32_t jt = cond_jump(c, true);
    patch(jt, body);
    fs->freereg = nactive();
    // `continue` goes to the condition, and `break` to the instruction after the backward jump,
    // where the registers are cleared.
    pop_loop(cont, pc());
    clear_from(level);
  }

  void do_statement() {
    next();
    const uint32_t body = pc();
    const uint32_t level = nactive();
    push_loop(false, level);
    loop_body();
    expect(T_WHILE);
    // Taken after the `while` keyword and before the condition's code, so `continue` still
    // evaluates the condition.
    const uint32_t cont = pc();
    const uint32_t jt = condition(true);
    patch(jt, body);
    fs->freereg = nactive();
    pop_loop(cont, pc());
    clear_from(level);
  }

  void for_statement() {
    next();
    expect('(');
    // The loop variables get a block of their own around the body, so they last through all
    // iterations.
    open_block();
    if (tok() != ';') {
      if (accept(T_LOCAL)) {
        local_statement();
      } else {
        expression_statement();
      }
    }
    expect(';');
    fs->freereg = nactive();
    SVec<SavedTok> cond = lex.capture_until(';');
    next();
    SVec<SavedTok> incr = lex.capture_until(')');
    next();
    const bool has_cond = !cond.empty();
    // Without a condition the loop enters its body directly, and the 0 is not used as a jump.
    const uint32_t jstart = has_cond ? emit_jump(Op::Jump) : 0;
    const uint32_t body = pc();
    push_loop(false, nactive());
    loop_body();
    const uint32_t cont = pc();
    // replayed: increment ';' condition ')'
    SavedTok semi;
    semi.tok = ';';
    semi.line = lex.tok_line;
    semi.col = lex.tok_col;
    semi.nl = false;
    semi.ival = 0;
    semi.fval = 0;
    SavedTok close = semi;
    close.tok = ')';
    SVec<SavedTok> toks;
    // Source order is condition then increment, but the increment must run first after the body,
    // so they are replayed swapped, with a semicolon between them.
    for (auto &t : incr) toks.push_back(t);
    toks.push_back(semi);
    for (auto &t : cond) toks.push_back(t);
    toks.push_back(close);
    lex.replay(toks);
    if (tok() != ';') expression_statement();
    fs->freereg = nactive();
    expect(';');
    uint32_t cond_pc = pc();
    if (has_cond) {
      // The first pass enters at the condition and so skips the increment, while `continue` goes
      // to cont, where the increment begins.
      patch(jstart, cond_pc);
      Expr c = expr_comma();
      const uint32_t jt = cond_jump(c, true);
      patch(jt, body);
    } else {
      emit_jump_to(body);
    }
    if (tok() != ')') expect(')');
    next();
    fs->freereg = nactive();
    // Done before close_block, so a `break` also runs the instructions that close and clear the
    // loop's variables.
    pop_loop(cont, pc());
    // Read before close_block removes the block record.
    const uint32_t level = fs->blocks.back().nactive;
    close_block();  // closes the cells of the loop's locals before they are cleared
    clear_from(level);
  }

  void foreach_statement() {
    next();
    expect('(');
    Value kname, vname = ident_value();
    if (accept(',')) {
      // With two names the first is the key; with one name the key stays null and its register
      // becomes a hidden local.
      kname = vname;
      vname = ident_value();
    }
    expect(T_IN);
    open_block();
    Expr c = expr();
    expect(')');
    const uint32_t cr = nactive();
    place(c, cr);
    // Container, iteration state, key and value take four registers in a row from cr. ForEach
    // names only cr, so this order must not change.
    add_local(Value(), cr);
    const uint32_t sr = declare_local(Value());
    // The register may still hold an older value, so the state is set to null before the first
    // step.
    emit(Op::Nulls, sr, 1);
    const uint32_t kr = declare_local(kname);
    const uint32_t vr = declare_local(vname);
    (void)vr;
    const uint32_t loop = emit_jump(Op::ForEach, cr);
    push_loop(false, kr);
    loop_body();
    // Closing key and value at the end of each pass gives closures made in the body the values of
    // their own iteration.
    if (any_captured(kr)) emit(Op::Close, kr);
    emit_jump_to(loop);
    // The ForEach instruction is itself the jump out of the loop when nothing is left; `continue`
    // and the normal end of the body both go back to it.
    patch_here(loop);
    pop_loop(loop, pc());
    close_block();
    clear_from(cr);
  }

  void switch_statement() {
    next();
    expect('(');
    Expr e = expr_comma();
    expect(')');
    open_block();
    const uint32_t sr = nactive();
    place(e, sr);
    // The switch value is kept in a nameless local, so the case bodies' variables are placed above
    // it and the value survives until the last test.
    add_local(Value(), sr);
    expect('{');
    push_loop(true, nactive());
    int pending_test = -1;  // jump taken when the last case did not match
    while (tok() == T_CASE) {
      next();
      int fall = -1;
      if (pending_test >= 0) {
        // Falling out of the previous case must skip this case's test. The body of case 1 jumps
        // over the comparison with 2 straight into the body of case 2, while a failed test of 1
        // lands on that comparison.
        fall = int(emit_jump(Op::Jump));
        patch_here(uint32_t(pending_test));
      }
      Expr c = expr();
      expect(':');
      const uint16_t cr = any_reg(c);
      free_expr(c);
      const uint16_t t = alloc_reg();
      emit(Op::Eq, t, sr, cr);
      pending_test = int(emit_jump(Op::JumpIfNot, t));
      // Frees the test's temporaries so that the locals of the case body start right after the
      // hidden one.
      fs->freereg = nactive();
      if (fall >= 0) patch_here(uint32_t(fall));
      open_block();
      while (tok() != T_CASE && tok() != T_DEFAULT && tok() != '}') {
        if (tok() == T_EOF) error("expected '}'");
        statement();
      }
      close_block();
    }
    if (tok() == T_DEFAULT) {
      next();
      expect(':');
      // The default body is entered both when the last test fails and when the last case runs to
      // its end. It must be the last part, as only a closing brace ends it.
      if (pending_test >= 0) {
        const uint32_t fall = emit_jump(Op::Jump);
        patch_here(uint32_t(pending_test));
        pending_test = -1;
        patch_here(fall);
      }
      open_block();
      while (tok() != '}') {
        if (tok() == T_EOF) error("expected '}'");
        statement();
      }
      close_block();
    }
    expect('}');
    // With no default, a failed last test leaves the switch here.
    if (pending_test >= 0) patch_here(uint32_t(pending_test));
    pop_loop(0, pc());
    close_block();
  }

  void jump_statement() {
    const bool is_break = tok() == T_BREAK;
    next();
    Loop *target = nullptr;
    for (size_t i = fs->loops.size(); i-- > 0;) {
      // A `continue` inside a switch belongs to the loop around it.
      if (!is_break && fs->loops[i].is_switch) continue;
      target = &fs->loops[i];
      break;
    }
    if (!target) error(is_break ? "'break' has to be in a loop or a switch" : "'continue' has to be in a loop");
    // Jumping out of try blocks skips their own Untrap, so the ones opened since the loop began
    // are removed here: one try around the `break` gives Untrap 1.
    if (fs->traps > target->traps) emit(Op::Untrap, fs->traps - target->traps);
    // Emitted without looking at the captured flags, since code further down the body, not yet
    // compiled, may still set them.
    emit(Op::Close, target->level);
    const uint32_t j = emit_jump(Op::Jump);
    (is_break ? target->breaks : target->continues).push_back(j);
    end_statement();
  }

  void return_statement() {
    next();
    if (at_statement_end()) {
      emit(Op::Return, 0, 0, 0, 0);
    } else {
      Expr e = expr_comma();
      const size_t n = fs->code.size();
      // `return f(x)` qualifies because the Call is the last instruction and its result is what is
      // returned; `return f(x) + 1` ends in an AddI and does not. Inside a try block the frame has
      // to stay so that its handler can catch errors from f.
      if (e.k == E_REG && fs->last_call >= 0 && size_t(fs->last_call) == n - 1 && fs->traps == 0) {
        Instr &c = fs->code[n - 1];
        if (Op(c.op) == Op::Call && c.c == e.reg && c.a == e.reg) c.op = uint8_t(Op::TailCall);
      }
      const uint16_t r = any_reg(e);
      emit(Op::Return, r, 0, 0, 1);
    }
    end_statement();
  }

  void local_statement() {
    if (accept(T_FUNCTION)) {
      // the local is declared after the body: inside it the name means what it meant before
      Value name = ident_value();
      const uint32_t r = nactive();
      fs->freereg = r;
      Expr f = function_body(name, false);
      place(f, r);
      // Both here and below the name is added after the value is compiled, so local x = x reads
      // the outer x.
      add_local(name, r);
      fs->freereg = r + 1;
      return;
    }
    for (;;) {
      Value name = ident_value();
      const uint32_t target = nactive();
      if (accept('=')) {
        Expr e = expr();
        place(e, target);
      } else {
        fs->freereg = target;
        alloc_reg();
        // The register may hold the remains of an earlier temporary, so a variable without a value
        // is set to null explicitly.
        emit(Op::Nulls, target, 1);
      }
      add_local(name, target);
      fs->freereg = target + 1;
      if (!accept(',')) break;
    }
  }

  // function a::b::c(...) body  ==  a.b.c <- function(...) body
  void function_statement() {
    next();
    Value name = ident_value();
    // A plain name becomes a slot of `this` (register 0).
    if (tok() != T_DCOLON) {
      Expr f = function_body(name, false);
      const uint16_t r = any_reg(f);
      emit(Op::NewSlot, 0, str_const(name), r, 1);
      return;
    }
    Expr obj = resolve(name);
    Value key;
    while (accept(T_DCOLON)) {
      key = member_name();
      // The last name is kept as the key and not read: for a::b::c the object is the member b of
      // a, and c is the slot to create in it.
      if (tok() == T_DCOLON) obj = member(obj, key);
    }
    const uint16_t o = any_reg(obj);
    Expr f = function_body(key, false);
    const uint16_t r = any_reg(f);
    emit(Op::NewSlot, o, str_const(key), r, 1);
  }

  // class a.b.C extends ... { }  ==  a.b.C <- class extends ... { }
  void class_statement() {
    next();
    Value name = ident_value();
    if (tok() != '.') {
      Expr c = class_expr();
      const uint16_t r = any_reg(c);
      emit(Op::NewSlot, 0, str_const(name), r, 1);
      return;
    }
    Expr obj = resolve(name);
    Value key;
    while (accept('.')) {
      key = member_name();
      // As in function_statement, only the names before the last are looked up.
      if (tok() == '.') obj = member(obj, key);
    }
    const uint16_t o = any_reg(obj);
    Expr c = class_expr();
    const uint16_t r = any_reg(c);
    emit(Op::NewSlot, o, str_const(key), r, 1);
  }

  void try_statement() {
    next();
    // The register after the current locals receives the thrown value, and it is the one
    // declare_local gives the catch variable.
    const uint32_t er = nactive();
    // Makes sure the frame is large enough for that register even if neither block uses it.
    reserve(er);
    fs->freereg = er;
    const uint32_t trap = emit_jump(Op::Trap, er);
    // While this is above 0, return_statement makes no tail calls and jump_statement can tell how
    // many handlers to remove.
    ++fs->traps;
    statement();
    --fs->traps;
    // The normal way out removes the handler, then jumps over the catch block.
    emit(Op::Untrap, 1);
    const uint32_t je = emit_jump(Op::Jump);
    patch_here(trap);
    expect(T_CATCH);
    expect('(');
    Value name = ident_value();
    expect(')');
    open_block();
    declare_local(name);
    statement();
    close_block();
    patch_here(je);
  }

  Value scalar() {
    bool neg = accept('-');
    Value v;
    switch (tok()) {
      // As in unary(), the lowest integer wraps to itself when negated.
      case T_INTEGER: v = Value::integer(neg ? int32_t(0u - uint32_t(lex.ival)) : lex.ival); break;
      case T_FLOAT: v = Value::real(neg ? -lex.fval : lex.fval); break;
      case T_STRING:
        if (neg) error("scalar expected");
        v = str_value(ss, lex.text.data(), lex.text.size());
        break;
      case T_TRUE:
      case T_FALSE:
        if (neg) error("scalar expected");
        v = Value::boolean(tok() == T_TRUE);
        break;
      default: error("scalar expected");
    }
    next();
    return v;
  }

  void const_statement() {
    next();
    Value name = ident_value();
    expect('=');
    Value v = scalar();
    end_statement();
    // The value is stored while compiling and no code is emitted, so the name can be used from the
    // next statement on, and by later scripts compiled with the same constant table.
    if (ss->consts.type == OT_TABLE) table_set(ss->consts.tab(), name, v);
  }

  void enum_statement() {
    next();
    Value name = ident_value();
    expect('{');
    Value t = Value::object(OT_TABLE, table_new(ss));
    int32_t counter = 0;
    while (tok() != '}') {
      Value key = ident_value();
      Value v;
      if (accept('='))
        v = scalar();
      else
        v = Value::integer(counter++);
      table_set(t.tab(), key, v);
      if (t.tab()->count > 0xFFFF) error("enumeration too big");
      accept(',');
    }
    next();
    // Stored after the closing brace, so the enum's own name is not yet defined inside its list.
    if (ss->consts.type == OT_TABLE) table_set(ss->consts.tab(), name, t);
  }

  // ------------------------------------------------------------ the main function

  Value program() {
    FuncState main;
    fs = &main;
    main.name = str_value(ss, "main");
    // The main function is compiled as if it were declared with varargs: `this` in register 0 and
    // vargv in register 1.
    main.varargs = true;
    add_local(Value::object(OT_STRING, ss->s_this), 0);
    add_local(Value::object(OT_STRING, ss->s_vargv), 1);
    main.freereg = 2;
    main.maxregs = 2;
    // Loads the first token, which the parsing methods expect to find ready.
    next();
    while (tok() != T_EOF) statement();
    emit(Op::Return, 0, 0, 0, 0);
    Value p = finish(main);
    fs = nullptr;
    return p;
  }
};

struct BufferSource {
  const char *p;
  const char *end;
};
int buffer_getc(void *up) {
  BufferSource *b = static_cast<BufferSource *>(up);
  // The cast keeps bytes from 0x80 up positive, so a 0xFF in the source is not taken for the end
  // mark -1.
  return b->p < b->end ? uint8_t(*b->p++) : -1;
}
struct CallbackSource {
  SQLEXREADFUNC read;
  SQUserPointer up;
};
int callback_getc(void *up) {
  CallbackSource *c = static_cast<CallbackSource *>(up);
  const SQInteger ch = c->read(c->up);
  // A read function signals the end with 0, so a zero byte ends the source here, while buffer_getc
  // passes it on.
  return ch == 0 ? -1 : int(uint8_t(ch));
}

bool run_compiler(Thread *th, int (*getc)(void *), void *up, const char *source, bool raise_error,
                  bool bare_message) {
  Shared *ss = th->ss;
  // Built in allocated memory, not as a local, so it must be destroyed and freed by hand after the
  // try block, on success and failure alike.
  Compiler *c = new (mem_alloc(sizeof(Compiler))) Compiler();
  c->th = th;
  c->ss = ss;
  c->source = str_value(ss, source ? source : "");
  c->lex.init(getc, up);
  bool ok = true;
  Value proto;
  CompileError err;
  try {
    proto = c->program();
  } catch (const CompileError &e) {
    // Copied out, because the message is used after the compiler is gone.
    err = e;
    ok = false;
  }
  c->~Compiler();
  mem_free(c, sizeof(Compiler));
  if (!ok) {
    // The error value names the place, unless it is only the message (compilestring) and the place goes
    // to the compile error handler.
    if (bare_message && raise_error && ss->compile_error)
      raise(th, "%s", err.msg);
    else
      raise(th, "%s:%u:%u: %s", source ? source : "", err.line, err.col, err.msg);
    // The handler is told after the error value has been set, and gets message and position
    // separately.
    if (raise_error && ss->compile_error) ss->compile_error(vm_of(th), err.msg, source ? source : "", err.line, err.col);
    return false;
  }
  Closure *cl = closure_new(ss, proto.proto());
  // On success the stack has one more value, a closure that is ready to be called.
  push(th, Value::object(OT_CLOSURE, cl));
  return true;
}

}  // namespace

bool compile(Thread *th, SQLEXREADFUNC read, SQUserPointer up, const char *source, bool raise_error) {
  // Can live on the stack because the source is read to its end, or to the first error, before
  // run_compiler returns.
  CallbackSource cs{read, up};
  return run_compiler(th, callback_getc, &cs, source, raise_error, false);
}

bool compile_buffer(Thread *th, const char *s, size_t len, const char *source, bool raise_error, bool bare_message) {
  BufferSource b{s, s + len};
  return run_compiler(th, buffer_getc, &b, source, raise_error, bare_message);
}

}  // namespace sqvm
