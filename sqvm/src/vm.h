// The VM: instruction encoding, call frames, threads, the state friend threads share, and the core operations.
#pragma once

#include <cstdarg>

#include "objects.h"

namespace sqvm {

// ---------------------------------------------------------------- instructions

// 8-byte instruction: op, a small operand x, and three 16-bit operands; b and c together form
// a signed 32-bit operand for jumps and immediate integers.
struct Instr {
  uint8_t op;
  uint8_t x;
  uint16_t a;
  uint16_t b;
  uint16_t c;
  int32_t sbx() const { return int32_t(uint32_t(b) | (uint32_t(c) << 16)); }
  uint32_t bx() const { return uint32_t(b) | (uint32_t(c) << 16); }
  void set_sbx(int32_t v) {
    b = uint16_t(uint32_t(v) & 0xFFFF);
    c = uint16_t(uint32_t(v) >> 16);
  }
};
static_assert(sizeof(Instr) == 8, "instructions are 8 bytes");

constexpr uint16_t kNoReg = 0xFFFF;

// R = register, K = constant. Unless noted the result goes to R[a]. The binary arithmetic, bitwise
// and comparison ops take K[c] instead of R[c] when x&1.
enum class Op : uint8_t {
  Copy,       // R[b]
  Const,      // K[bx]
  Int,        // integer sbx
  Float,      // float with bits bx
  Nulls,      // R[a .. a+b) = null
  Bool,       // b != 0
  Root,       // the root table
  GetCell,    // value of cell b
  SetCell,    // cell a = R[b]
  Get,        // R[b][R[c]]  (x: key is K[c])
  Set,        // R[a][R[b]] = R[c]  (x: key is K[b])
  NewSlot,    // R[a][R[b]] <- R[c] (x: key is K[b])
  Delete,     // delete R[b][R[c]]
  GetName,    // identifier K[bx] through this, then the root
  SetName,    // identifier K[b] = R[a] through this, then the root
  Add, Sub, Mul, Div, Mod,
  AddI,       // R[b] + int16(c) (x: written as a subtraction)
  BitAnd, BitOr, BitXor, Shl, Shr, UShr,
  Neg, BitNot, Not,  // of R[b]
  Eq, Ne, Lt, Le, Gt, Ge, Cmp3,  // R[b] op R[c]
  In,         // R[b] in R[c]
  InstanceOf, // R[b] instanceof R[c]
  TypeOf, Clone,  // of R[b]
  Jump,       // pc += sbx
  JumpIf,     // if R[a] pc += sbx
  JumpIfNot,  // if !R[a] pc += sbx
  Call,       // callee R[a], this and arguments R[a+1 .. a+b], result to R[c] (kNoReg: dropped)
  PrepCall,   // R[a] = R[b][R[c]] (x: key is K[c]), R[a+1] = R[b]
  TailCall,   // callee R[a], this and arguments R[a+1 .. a+b]
  Return,     // x: with value R[a], else null
  Closure,    // function protos[bx], default values in R[a+1 ..] (x: environment in R[a+1], defaults after it)
  BindEnv,    // R[a] = R[a] bound to environment R[b]
  NewTable,   // capacity b
  NewArray,   // capacity b
  Append,     // R[a].append(R[b])
  NewClass,   // x&1: base R[b]; x&2: attributes R[c]
  AddMember,  // class R[a], key R[b], value R[c]; x&1 static; x&2 attributes in R[c+1]
  Yield,      // x: with value R[a]
  Resume,     // resume R[b]
  ForEach,    // container R[a], state R[a+1], key -> R[a+2], value -> R[a+3]; done: pc += sbx
  Trap,       // push handler at pc + sbx, the error goes to R[a]
  Untrap,     // pop a handlers
  Throw,      // R[a]
  Close,      // close cells at registers >= a
  Base,       // base class of the running method
  // Compare and branch: R[b] op R[c] (x&1: K[c]); the next instruction is a Jump taken when the result
  // equals x&2, skipped otherwise.
  IfEq, IfNe, IfLt, IfLe, IfGt, IfGe,
  NameThis,   // GetName into R[a], and R[a+1] = R[0]: the callee and this of a call to a name
  Count
};

inline Instr mk(Op op, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0, uint8_t x = 0) {
  Instr i;
  i.op = uint8_t(op);
  i.x = x;
  i.a = a;
  i.b = b;
  i.c = c;
  return i;
}

// ---------------------------------------------------------------- metamethods

enum MetaMethod {
  MM_ADD, MM_SUB, MM_MUL, MM_DIV, MM_MODULO, MM_UNM, MM_TYPEOF, MM_GET, MM_SET, MM_NEWSLOT,
  MM_DELSLOT, MM_TOSTRING, MM_NEXTI, MM_CMP, MM_CALL, MM_CLONED, MM_INHERITED, MM_NEWMEMBER,
  MM_COUNT
};

// ---------------------------------------------------------------- frames and threads

enum FrameFlags : uint16_t {
  F_ENTRY = 1,    // returning ends the execute() that pushed it
  F_CTOR = 2,     // the result is `this`
  F_GEN = 4,      // a resumed generator
  F_NORAISE = 8,  // errors below are caught by a protected call: the error handler stays quiet
};

// One active call. Script frames: registers [base, top) with this in R[0]; the callee sits in
// stack[base - 1]. Native frames: arguments from base, free variables behind them.
struct Frame {
  Closure *cl;         // script function (raw: the callee slot holds it)
  NativeClosure *nc;   // native function
  const Instr *pc;     // next instruction (saved while calling out)
  uint32_t base;
  uint32_t top;
  int32_t ret;         // caller register that receives the result, -1 for none
  uint16_t flags;
  uint16_t nargs;
  Generator *gen;      // F_GEN
};

// A try block: handler pc and the register that receives the error, for frame number `frame`.
struct Trap {
  uint32_t frame;
  const Instr *handler;
  uint16_t reg;
};

constexpr uint32_t kMaxFrames = 20000;      // script call depth
constexpr uint32_t kMaxStack = 1u << 21;     // value slots of one thread
constexpr uint32_t kMaxNesting = 180;        // native <-> script re-entries on the C stack
constexpr uint32_t kStackSlack = 32;         // slots kept free above a frame for natives

// A thread of execution: the main VM or a coroutine. Slots [0, cap) are always constructed values;
// those at or above top are null.
struct Thread : GcObj {
  Shared *ss;
  Value *stack;
  uint32_t cap;
  uint32_t top;
  uint32_t api_base;  // stack index of API index 1
  Vec<Frame> frames;
  Vec<Trap> traps;
  Cell *open;  // open cells, highest slot first
  Value root;
  Value lasterror;
  Value errhandler;
  uint32_t state;          // SQ_VMSTATE_*
  uint32_t resumable_depth;  // Shared::cdepth of the execute() that suspend() may leave
  uint32_t suspended_entry;  // entry frame of the execute() that was suspended
  uint32_t suspended_slot;   // callee slot of that execute()'s entry frame
  SQUserPointer foreign;
  SQRELEASEHOOK releasehook;
  bool error_reported;
  bool in_handler;
  bool throw_on_resume;  // wakeupthrow: the resumed execute() raises lasterror first
  bool is_main;
  Value suspend_value;  // what suspend() passes out
  int32_t wake_ret;     // register of the suspended call's result, -1 none
  Value hook;           // debug hook closure
  SQDEBUGHOOK native_hook;
  uint32_t hook_line;
  bool hooked;  // a debug hook or an instruction budget is set: the slow path runs per instruction
};

// Per-type default delegates.
enum DelegateKind { DD_TABLE, DD_ARRAY, DD_STRING, DD_NUMBER, DD_BOOL, DD_CLOSURE, DD_GENERATOR,
                    DD_THREAD, DD_CLASS, DD_INSTANCE, DD_WEAKREF, DD_COUNT };

// State shared by a VM and its friend threads.
struct Shared {
  StrTable strings;
  GcObj gc_ring;  // sentinel of the ring of collectable objects
  Thread *main;
  Value registry;
  Value consts;
  Value refs;  // table: object -> number of sq_addref references
  Value delegates[DD_COUNT];
  Str *mm_names[MM_COUNT];
  Str *s_constructor;
  Str *s_this;
  Str *s_vargv;
  Value errhandler;
  SQPRINTFUNCTION print;
  SQPRINTFUNCTION err;
  SQCOMPILERERROR compile_error;
  bool notify_all;
  bool debuginfo;
  char *scratch;
  size_t scratch_size;
  SQUserPointer foreign;
  SQRELEASEHOOK releasehook;
  uint64_t step_limit;  // instruction budget (0 = none)
  uint64_t steps;
  SQWATCHDOG watchdog;  // host check at every watch_interval-th backward jump or tail call (null = none)
  uint32_t watch_interval;
  uint32_t watch_count;
  uint32_t cdepth;  // execute() and native calls nested on the C stack, all threads together
  bool closing;
};

// A new top frame, its fields to be filled in: the frames' storage is kept and reused from call to call.
__attribute__((always_inline)) inline Frame &push_frame(Thread *th) {
  Vec<Frame> &v = th->frames;
  if (__builtin_expect(v.size == v.cap, 0)) v.reserve(v.size + 1);
  return v.data[v.size++];
}

constexpr SQInteger kSuspendFlag = -0x5D;  // what sq_suspendvm returns through a native

// ---------------------------------------------------------------- core (vm.cpp, ops.cpp, interp.cpp)

Shared *shared_new();
Thread *thread_new(Shared *ss, uint32_t stacksize);
void gc_link(Shared *ss, GcObj *o, Kind k);

// Stack. grow() keeps open cells pointing at their slots.
bool stack_reserve(Thread *th, uint32_t n);  // n more slots above top; false: stack overflow
bool stack_grow_to(Thread *th, uint32_t size);  // capacity of at least size slots
inline void push(Thread *th, const Value &v) {
  if (th->top >= th->cap) {
    Value tmp(v);
    stack_reserve(th, 1);
    th->stack[th->top++] = std::move(tmp);
    return;
  }
  th->stack[th->top++] = v;
}
inline void push(Thread *th, Value &&v) {
  if (th->top >= th->cap) {
    Value tmp(std::move(v));
    stack_reserve(th, 1);
    th->stack[th->top++] = std::move(tmp);
    return;
  }
  th->stack[th->top++] = std::move(v);
}
inline void pop_n(Thread *th, uint32_t n) {
  while (n--) th->stack[--th->top].set_null();
}
void set_top(Thread *th, uint32_t newtop);

// Bulk work (bytes copied, elements made) counts against the instruction budget, 16 units a step,
// so a budget also bounds runs that spend their time inside single instructions.
inline void charge(Thread *th, uint64_t work) {
  Shared *ss = th->ss;
  if (ss->step_limit) ss->steps += work >> 4;
}

// Errors: set lasterror and return false.
bool raise(Thread *th, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool raise_value(Thread *th, const Value &err);
const char *type_name(uint32_t type);
const char *type_name(const Value &v);

// Object model. Get results: found, missing (no error set) or failed (error set).
enum GetResult { G_FOUND, G_MISSING, G_ERROR };
GetResult get_slot(Thread *th, const Value &obj, const Value &key, Value &out, bool use_default_delegate);
bool get(Thread *th, const Value &obj, const Value &key, Value &out);  // missing is an error
bool set(Thread *th, const Value &obj, const Value &key, const Value &val);
bool new_slot(Thread *th, const Value &obj, const Value &key, const Value &val, bool is_static);
bool delete_slot(Thread *th, const Value &obj, const Value &key, Value &out);
GetResult raw_get(Thread *th, const Value &obj, const Value &key, Value &out);
bool raw_set(Thread *th, const Value &obj, const Value &key, const Value &val);
GetResult get_name(Thread *th, const Value &self, const Value &root, Str *name, Value &out);
bool set_name(Thread *th, const Value &self, const Value &root, Str *name, const Value &val);
bool has_key(Thread *th, const Value &obj, const Value &key, bool &out);
bool clone_value(Thread *th, const Value &v, Value &out);
bool instance_of(const Value &inst, const Value &cls);

bool arith(Thread *th, Op op, const Value &a, const Value &b, Value &out);
bool bitwise(Thread *th, Op op, const Value &a, const Value &b, Value &out);
bool negate(Thread *th, const Value &a, Value &out);
bool compare(Thread *th, const Value &a, const Value &b, int &res);  // res <0, 0, >0
bool to_string(Thread *th, const Value &v, Value &out);  // with _tostring
Value plain_string(Shared *ss, const Value &v);          // without metamethods
bool type_of(Thread *th, const Value &v, Value &out);   // with _typeof
bool concat(Thread *th, const Value &a, const Value &b, Value &out);

// Metamethods: the function, or null when the object has none.
bool find_metamethod(Thread *th, const Value &obj, MetaMethod mm, Value &fn);
Table *default_delegate(Shared *ss, const Value &v);

// Calls. func at stack[slot], this and arguments above it (nargs values). Leaves top at slot + 1.
bool call_slot(Thread *th, uint32_t slot, uint32_t nargs, Value *result, bool raise_error);
// Pushes func, this and args, calls, restores the stack.
bool call_value(Thread *th, const Value &fn, const Value &self, const Value *args, uint32_t nargs, Value *result,
                bool raise_error = true);
bool resume_generator(Thread *th, Generator *g, Value &out);
void close_cells(Thread *th, uint32_t from_slot);
void report_error(Thread *th);  // calls the error handler once for an unhandled error

// Instances, classes, closures (class.cpp, closure.cpp).
Class *class_new(Shared *ss, Class *base);
bool class_new_member(Thread *th, Class *c, const Value &key, const Value &val, const Value &attrs, bool is_static,
                      bool raw);
GetResult class_get(Class *c, const Value &key, Value &out);
Instance *instance_new(Shared *ss, Class *c);
GetResult instance_get(Instance *in, const Value &key, Value &out);
int instance_set(Instance *in, const Value &key, const Value &val);  // 1 set, 0 missing, -1 read-only
Generator *generator_new(Shared *ss, Closure *cl, const Value *args, uint32_t nregs);
Cell *cell_new(Shared *ss);
UserData *userdata_new(Shared *ss, uint32_t size);
int metamethod_index(Str *s);

// Execution.
enum ExecResult { EXEC_OK, EXEC_ERROR, EXEC_SUSPENDED };
ExecResult execute(Thread *th, uint32_t entry, Value &result);
bool check_params(Thread *th, NativeClosure *nc, uint32_t nargs);
void set_hook_flag(Thread *th);
void call_debug_hook(Thread *th, int type, const Frame &f, uint32_t line);
uint32_t frame_line(const Frame &f);

// Threads (coroutines).
bool thread_call(Thread *caller, Thread *t, uint32_t nargs, Value &out);
bool thread_wakeup(Thread *caller, Thread *t, const Value &val, Value &out, bool throw_it);
int iterate(Thread *th, const Value &obj, Value &state, Value &key, Value &val);  // 1 item, 0 done, -1 error
Value closure_bind_env(Thread *th, const Value &fn, const Value &env);

// Compiler (compiler.cpp): pushes the main function's closure or reports through the handler.
bool compile(Thread *th, SQLEXREADFUNC read, SQUserPointer up, const char *source, bool raise_error);
// bare_message: with a compile error handler, the error value is the message only (the handler gets the place).
bool compile_buffer(Thread *th, const char *s, size_t len, const char *source, bool raise_error,
                    bool bare_message = false);

// Libraries.
void register_baselib(Thread *th);
void init_delegates(Thread *th);
void native_reg(Thread *th, Table *t, const char *name, SQFUNCTION fn, int32_t nparams, const char *mask);

// Collector (gc.cpp).
int32_t collect_garbage(Shared *ss, Value *unreachable);
void shared_destroy(Shared *ss);

inline Thread *th_of(HSQUIRRELVM v) { return reinterpret_cast<Thread *>(v); }
inline HSQUIRRELVM vm_of(Thread *t) { return reinterpret_cast<HSQUIRRELVM>(t); }

}  // namespace sqvm
