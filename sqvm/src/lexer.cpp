// Lexer: identifiers, keywords, numbers, strings with escapes, verbatim strings, comments, operators.
#include "lexer.h"

#include <cstdio>
#include <cstdlib>

namespace sqvm {

void compile_fail(uint32_t line, uint32_t col, const char *fmt, ...) {
  CompileError e;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(e.msg, sizeof e.msg, fmt, ap);
  va_end(ap);
  e.line = line;
  e.col = col;
  throw e;
}

static const struct {
  const char *word;
  int tok;
} kKeywords[] = {
    {"base", T_BASE},         {"break", T_BREAK},       {"case", T_CASE},           {"catch", T_CATCH},
    {"class", T_CLASS},       {"clone", T_CLONE},       {"continue", T_CONTINUE},   {"const", T_CONST},
    {"default", T_DEFAULT},   {"delete", T_DELETE},     {"do", T_DO},               {"else", T_ELSE},
    {"enum", T_ENUM},         {"extends", T_EXTENDS},   {"for", T_FOR},             {"foreach", T_FOREACH},
    {"function", T_FUNCTION}, {"if", T_IF},             {"in", T_IN},               {"local", T_LOCAL},
    {"null", T_NULL},         {"resume", T_RESUME},     {"return", T_RETURN},       {"switch", T_SWITCH},
    {"this", T_THIS},         {"throw", T_THROW},       {"try", T_TRY},             {"typeof", T_TYPEOF},
    {"while", T_WHILE},       {"yield", T_YIELD},       {"constructor", T_CONSTRUCTOR},
    {"instanceof", T_INSTANCEOF}, {"true", T_TRUE},     {"false", T_FALSE},         {"static", T_STATIC},
    {"__LINE__", T_LINE},     {"__FILE__", T_FILE},     {"rawcall", T_RAWCALL},
};

void Lexer::init(int (*g)(void *), void *p) {
  getc = g;
  up = p;
  line = 1;
  col = 0;
  ahead = -2;
  advance();
}

void Lexer::advance() {
  if (cur == '\n') {
    ++line;
    col = 0;
  }
  if (ahead != -2) {
    cur = ahead;
    ahead = -2;
  } else {
    cur = getc(up);
  }
  if (cur >= 0) ++col;
}

int Lexer::peek() {
  if (ahead == -2) ahead = cur < 0 ? -1 : getc(up);
  return ahead;
}

static bool is_ident_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }
static bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static int hex_val(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void Lexer::skip_block_comment() {
  // cur is the '*' after '/'
  advance();
  for (;;) {
    if (cur < 0) compile_fail(line, col, "missing \"*/\" in comment");
    if (cur == '*') {
      advance();
      if (cur == '/') {
        advance();
        return;
      }
      continue;
    }
    advance();
  }
}

void Lexer::save(SavedTok &s) const {
  s.tok = tok;
  s.line = tok_line;
  s.col = tok_col;
  s.nl = nl_before;
  s.ival = ival;
  s.fval = fval;
  s.text = text;
}

void Lexer::load(const SavedTok &s) {
  tok = s.tok;
  tok_line = s.line;
  tok_col = s.col;
  nl_before = s.nl;
  ival = s.ival;
  fval = s.fval;
  text = s.text;
}

SVec<SavedTok> Lexer::capture_until(int stop) {
  SVec<SavedTok> out;
  int depth = 0;
  for (;;) {
    if (tok == T_EOF) compile_fail(tok_line, tok_col, "unexpected end of script");
    if (depth == 0 && tok == stop) break;
    if (tok == '(' || tok == '[' || tok == '{') ++depth;
    if (tok == ')' || tok == ']' || tok == '}') {
      if (depth == 0) compile_fail(tok_line, tok_col, "unbalanced brackets");
      --depth;
    }
    out.emplace_back();
    save(out.back());
    next();
  }
  return out;
}

void Lexer::replay(SVec<SavedTok> &toks) {
  toks.emplace_back();
  save(toks.back());
  queue.insert(queue.begin() + ptrdiff_t(queue_pos), toks.begin(), toks.end());
  toks.clear();
  next();
}

int Lexer::next() {
  prev_line = tok_line;
  prev_tok = tok;
  if (queue_pos < queue.size()) {
    load(queue[queue_pos++]);
    if (queue_pos == queue.size()) {
      queue.clear();
      queue_pos = 0;
    }
    return tok;
  }
  nl_before = false;
  for (;;) {
    switch (cur) {
      case '\n':
        nl_before = true;
        advance();
        continue;
      case ' ':
      case '\t':
      case '\r':
      case '\f':
      case '\v':
        advance();
        continue;
      case '#':
        while (cur >= 0 && cur != '\n') advance();
        continue;
      case '/':
        if (peek() == '/') {
          while (cur >= 0 && cur != '\n') advance();
          continue;
        }
        if (peek() == '*') {
          advance();
          skip_block_comment();
          continue;
        }
        break;
      default: break;
    }
    break;
  }
  tok_line = line;
  tok_col = col;
  const int c = cur;
  if (c < 0) return tok = T_EOF;
  if (is_ident_start(c)) {
    text.clear();
    while (is_ident_start(cur) || is_digit(cur)) {
      text.push_back(char(cur));
      advance();
    }
    if (text.size() > 0xFFFF) compile_fail(tok_line, tok_col, "identifier too long");
    for (auto &k : kKeywords)
      if (strlen(k.word) == text.size() && memcmp(k.word, text.data(), text.size()) == 0) return tok = k.tok;
    return tok = T_IDENT;
  }
  if (is_digit(c)) {
    read_number();
    return tok;
  }
  advance();
  switch (c) {
    case '"':
    case '\'':
      read_string(c);
      return tok;
    case '@':
      if (cur == '"') {
        advance();
        read_verbatim();
        return tok;
      }
      return tok = '@';
    case '=':
      if (cur == '=') {
        advance();
        return tok = T_EQ;
      }
      return tok = '=';
    case '!':
      if (cur == '=') {
        advance();
        return tok = T_NE;
      }
      return tok = '!';
    case '<':
      if (cur == '=') {
        advance();
        if (cur == '>') {
          advance();
          return tok = T_CMP3;
        }
        return tok = T_LE;
      }
      if (cur == '-') {
        advance();
        return tok = T_NEWSLOT;
      }
      if (cur == '<') {
        advance();
        return tok = T_SHL;
      }
      if (cur == '/' && peek() != '/' && peek() != '*') {
        advance();
        return tok = T_ATTR_OPEN;
      }
      return tok = '<';
    case '>':
      if (cur == '=') {
        advance();
        return tok = T_GE;
      }
      if (cur == '>') {
        advance();
        if (cur == '>') {
          advance();
          return tok = T_USHR;
        }
        return tok = T_SHR;
      }
      return tok = '>';
    case '&':
      if (cur == '&') {
        advance();
        return tok = T_AND;
      }
      return tok = '&';
    case '|':
      if (cur == '|') {
        advance();
        return tok = T_OR;
      }
      return tok = '|';
    case '+':
      if (cur == '+') {
        advance();
        return tok = T_INC;
      }
      if (cur == '=') {
        advance();
        return tok = T_ADDEQ;
      }
      return tok = '+';
    case '-':
      if (cur == '-') {
        advance();
        return tok = T_DEC;
      }
      if (cur == '=') {
        advance();
        return tok = T_SUBEQ;
      }
      return tok = '-';
    case '*':
      if (cur == '=') {
        advance();
        return tok = T_MULEQ;
      }
      return tok = '*';
    case '/':
      if (cur == '=') {
        advance();
        return tok = T_DIVEQ;
      }
      if (cur == '>') {
        advance();
        return tok = T_ATTR_CLOSE;
      }
      return tok = '/';
    case '%':
      if (cur == '=') {
        advance();
        return tok = T_MODEQ;
      }
      return tok = '%';
    case ':':
      if (cur == ':') {
        advance();
        return tok = T_DCOLON;
      }
      return tok = ':';
    case '.':
      if (cur == '.' && peek() == '.') {
        advance();
        advance();
        return tok = T_VARARGS;
      }
      return tok = '.';
    case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',':
    case '?': case '^': case '~':
      return tok = c;
    default:
      if (c >= 32 && c < 127) compile_fail(tok_line, tok_col, "unexpected character '%c'", c);
      compile_fail(tok_line, tok_col, "unexpected character 0x%02x", c & 0xFF);
  }
}

void Lexer::read_number() {
  text.clear();
  if (cur == '0' && (peek() == 'x' || peek() == 'X')) {
    advance();
    advance();
    if (!is_hex(cur)) compile_fail(line, col, "hexadecimal digits expected");
    uint64_t v = 0;
    while (is_hex(cur)) {
      v = (v << 4) | uint64_t(hex_val(cur));
      if (v > 0xFFFFFFFFull) compile_fail(tok_line, tok_col, "hexadecimal number too large");
      advance();
    }
    ival = int32_t(uint32_t(v));
    tok = T_INTEGER;
    if (is_ident_start(cur)) compile_fail(line, col, "invalid number");
    return;
  }
  if (cur == '0' && is_digit(peek())) {
    advance();
    uint32_t v = 0;
    while (is_digit(cur)) {
      if (cur > '7') compile_fail(line, col, "invalid octal number");
      v = (v << 3) | uint32_t(cur - '0');
      advance();
    }
    ival = int32_t(v);
    tok = T_INTEGER;
    if (is_ident_start(cur)) compile_fail(line, col, "invalid number");
    return;
  }
  bool is_float = false;
  while (is_digit(cur)) {
    text.push_back(char(cur));
    advance();
  }
  if (cur == '.' && (is_digit(peek()) || peek() == 'e' || peek() == 'E')) {
    is_float = true;
    text.push_back('.');
    advance();
    while (is_digit(cur)) {
      text.push_back(char(cur));
      advance();
    }
  }
  if (cur == 'e' || cur == 'E') {
    is_float = true;
    text.push_back('e');
    advance();
    if (cur == '+' || cur == '-') {
      text.push_back(char(cur));
      advance();
    }
    if (!is_digit(cur)) compile_fail(line, col, "exponent expected");
    while (is_digit(cur)) {
      text.push_back(char(cur));
      advance();
    }
  }
  if (is_ident_start(cur)) compile_fail(line, col, "invalid number");
  if (text.size() > 400) compile_fail(tok_line, tok_col, "number too long");
  text.push_back(0);
  if (is_float) {
    fval = float(strtod(text.data(), nullptr));
    tok = T_FLOAT;
  } else {
    uint32_t v = 0;
    for (const char *p = text.data(); *p; ++p) v = v * 10u + uint32_t(*p - '0');
    ival = int32_t(v);
    tok = T_INTEGER;
  }
}

void Lexer::put_utf8(uint32_t c) {
  if (c < 0x80) {
    text.push_back(char(c));
  } else if (c < 0x800) {
    text.push_back(char(0xC0 | (c >> 6)));
    text.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(char(0xE0 | (c >> 12)));
    text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(char(0x80 | (c & 0x3F)));
  } else {
    if (c > 0x10FFFF) c = 0xFFFD;
    text.push_back(char(0xF0 | (c >> 18)));
    text.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    text.push_back(char(0x80 | (c & 0x3F)));
  }
}

// cur is the character after the backslash; returns -1 when it wrote the text itself.
int Lexer::read_escape() {
  const int c = cur;
  advance();
  switch (c) {
    case 't': return '\t';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'v': return '\v';
    case 'f': return '\f';
    case '0': return 0;
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case 'x': {
      if (!is_hex(cur)) compile_fail(line, col, "hexadecimal number expected");
      int v = 0;
      for (int n = 0; n < 2 && is_hex(cur); ++n) {
        v = v * 16 + hex_val(cur);
        advance();
      }
      return v;
    }
    case 'u':
    case 'U': {
      const int digits = c == 'u' ? 4 : 8;
      if (!is_hex(cur)) compile_fail(line, col, "hexadecimal number expected");
      uint32_t v = 0;
      for (int n = 0; n < digits && is_hex(cur); ++n) {
        v = v * 16 + uint32_t(hex_val(cur));
        advance();
      }
      put_utf8(v);
      return -1;
    }
    default: compile_fail(line, col, "unrecognised escape sequence");
  }
}

void Lexer::read_string(int quote) {
  text.clear();
  for (;;) {
    if (cur < 0) compile_fail(tok_line, tok_col, "unfinished string");
    if (cur == '\n') compile_fail(line, col, "newline in a constant");
    if (cur == quote) {
      advance();
      break;
    }
    if (cur == '\\') {
      advance();
      const int e = read_escape();
      if (e >= 0) text.push_back(char(e));
    } else {
      text.push_back(char(cur));
      advance();
    }
    if (text.size() > kMaxStringLen) compile_fail(tok_line, tok_col, "string too long");
  }
  if (quote == '\'') {
    if (text.size() != 1) compile_fail(tok_line, tok_col, "invalid character constant");
    ival = uint8_t(text[0]);
    tok = T_INTEGER;
    return;
  }
  tok = T_STRING;
}

void Lexer::read_verbatim() {
  text.clear();
  for (;;) {
    if (cur < 0) compile_fail(tok_line, tok_col, "unfinished string");
    if (cur == '"') {
      advance();
      if (cur != '"') break;
    }
    text.push_back(char(cur));
    advance();
    if (text.size() > kMaxStringLen) compile_fail(tok_line, tok_col, "string too long");
  }
  tok = T_STRING;
}

const char *Lexer::tok_name(int t, char *buf, size_t size) const {
  if (t == T_EOF) return "end of script";
  if (t < 256) {
    snprintf(buf, size, "'%c'", t);
    return buf;
  }
  if (t == T_IDENT) return "identifier";
  if (t == T_INTEGER) return "integer";
  if (t == T_FLOAT) return "float";
  if (t == T_STRING) return "string";
  for (auto &k : kKeywords)
    if (k.tok == t) {
      snprintf(buf, size, "'%s'", k.word);
      return buf;
    }
  static const char *const ops[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=",
                                    "%=", "<-", "<<", ">>", ">>>", "<=>", "::", "...", "</", "/>"};
  if (t >= T_EQ && t <= T_ATTR_CLOSE) {
    snprintf(buf, size, "'%s'", ops[t - T_EQ]);
    return buf;
  }
  return "token";
}

}  // namespace sqvm
