// Lexer: turns script source into tokens with their line and column.
#pragma once

#include <vector>

#include "vm.h"

namespace sqvm {

template <typename T>
using SVec = std::vector<T, HookAlloc<T>>;

// Single-character tokens are their character code; the rest follow.
enum Tok : int {
  T_EOF = 0,
  T_IDENT = 256,
  T_INTEGER,
  T_FLOAT,
  T_STRING,
  // keywords
  T_BASE, T_BREAK, T_CASE, T_CATCH, T_CLASS, T_CLONE, T_CONTINUE, T_CONST, T_DEFAULT, T_DELETE, T_DO,
  T_ELSE, T_ENUM, T_EXTENDS, T_FOR, T_FOREACH, T_FUNCTION, T_IF, T_IN, T_LOCAL, T_NULL, T_RESUME,
  T_RETURN, T_SWITCH, T_THIS, T_THROW, T_TRY, T_TYPEOF, T_WHILE, T_YIELD, T_CONSTRUCTOR,
  T_INSTANCEOF, T_TRUE, T_FALSE, T_STATIC, T_LINE, T_FILE, T_RAWCALL,
  // operators
  T_EQ, T_NE, T_LE, T_GE, T_AND, T_OR, T_INC, T_DEC, T_ADDEQ, T_SUBEQ, T_MULEQ, T_DIVEQ, T_MODEQ,
  T_NEWSLOT, T_SHL, T_SHR, T_USHR, T_CMP3, T_DCOLON, T_VARARGS, T_ATTR_OPEN, T_ATTR_CLOSE,
};

struct SavedTok {
  int tok;
  uint32_t line, col;
  bool nl;
  int32_t ival;
  float fval;
  SVec<char> text;
};

// Reads characters from a callback (-1 at the end) and produces tokens. Errors throw CompileError.
// Tokens can be captured and replayed later (loop conditions and increments are compiled after
// the body); replayed tokens come before the rest of the source.
struct Lexer {
  int (*getc)(void *);
  void *up;
  int cur = 0;       // current character, -1 at the end
  int ahead = -2;    // one character of look-ahead beyond cur (-2: none read yet)
  uint32_t line = 1, col = 0;
  int tok = 0;
  uint32_t tok_line = 1, tok_col = 1;
  uint32_t prev_line = 1;  // line of the previous token
  int prev_tok = 0;        // the previous token
  bool nl_before = false;  // a line break came between the previous token and this one
  SVec<char> text;         // identifier or string contents
  int32_t ival = 0;
  float fval = 0;

  void init(int (*g)(void *), void *p);
  int next();
  // Collects the tokens up to `stop` at bracket depth 0 (the stop token stays current).
  SVec<SavedTok> capture_until(int stop);
  // Makes toks the next tokens, followed by the current one.
  void replay(SVec<SavedTok> &toks);
  const char *tok_name(int t, char *buf, size_t size) const;

 private:
  SVec<SavedTok> queue;
  size_t queue_pos = 0;
  void save(SavedTok &s) const;
  void load(const SavedTok &s);
  void advance();
  int peek();
  void skip_block_comment();
  void read_number();
  void read_string(int quote);
  void read_verbatim();
  int read_escape();
  void put_utf8(uint32_t c);
};

struct CompileError {
  char msg[256];
  uint32_t line, col;
};
[[noreturn]] void compile_fail(uint32_t line, uint32_t col, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace sqvm
