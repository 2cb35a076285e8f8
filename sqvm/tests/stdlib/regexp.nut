// The regexp class: capture, search, match, subexpcount, start positions, subclasses and errors.
local ex = regexp(@"(\d+) ([a-zA-Z]+)(\p)");
local string = "stuff 123 Test;";
local res = ex.capture(string);
foreach (i, val in res)
  print(format("match number[%02d] %s\n", i, string.slice(val.begin, val.end)));

local ex2 = regexp("[a-zA-Z]+");
local s2 = "123 Test;";
local r2 = ex2.search(s2);
print(s2.slice(r2.begin, r2.end) + " " + r2.begin + " " + r2.end + " " + (ex2.search("123 456") == null) + "\n");

// walking through a text with the start position
local words = regexp(@"\w+");
local text = "one two  three";
local pos = 0;
local out = "";
local m;
while ((m = words.search(text, pos)) != null) {
  out += "<" + text.slice(m.begin, m.end) + ">";
  pos = m.end;
}
print(out + "\n");

// positions are indexes into the whole text, also when the search starts later
local kv = regexp(@"(\w+)=(\w*)").capture("x a=1 b=", 5);
foreach (c in kv) print(c.begin + "," + c.end + " ");
print("\n");
print((regexp("a").capture("abc", 1) == null) + " " + regexp("$").search("abc", 3).begin + "\n");

// match is a whole-text match
local num = regexp(@"-?\d+(\.\d+)?");
foreach (t in ["12", "-3.25", "1.", "x1", "12 ", ""]) print("[" + t + "]" + num.match(t) + " ");
print("\n");

print(regexp("(a)(b(c))").subexpcount() + " " + regexp("abc").subexpcount() + " " + regexp("(?:a)|(b)").subexpcount() + "\n");
print(typeof ex + "\n");

// a group that took no part reads as 0..0
local opt = regexp("(x)?y").capture("ay");
print(opt.len() + " " + opt[0].begin + "," + opt[0].end + " " + opt[1].begin + "," + opt[1].end + "\n");

// quantifiers, lazy forms, alternation, anchors and classes
local r = regexp("<.+?>").search("<a><b>");
print(r.begin + "," + r.end + " " + regexp("<.+>").search("<a><b>").end + "\n");
local phone = regexp(@"^\d{3}-\d{2,4}$");
print(phone.match("555-1234") + " " + phone.match("555-12345") + " " + phone.match("555-1") + "\n");
print(regexp(@"\bcat\b").search("concat cat").begin + " " + regexp(@"\Bcat").search("cat concat").begin + "\n");
print(regexp("a|ab").search("ab").end + " " + regexp("a|ab").match("ab") + " " + regexp("(?:ab){2,}").match("ababab") + "\n");
print(regexp(@"[\s,]+").search("a ,\tb").end + " " + regexp(@"[^\d]+").search("12ab3").begin + " " + regexp(@"\x+").search("xyz0fF").begin + "\n");
print(regexp(@"\u\l+").search("hello World").begin + " " + regexp(@"\a\A").search("12ab3").begin + " " + regexp(@"\.\*").match(".*") + "\n");
print(regexp("\t\\n").match("\t\n") + " " + regexp(@"\t").match("\t") + "\n");

// a subclass constructs its base and keeps the methods
class Digits extends regexp {
  constructor() { base.constructor(@"\d+"); }
  function first(s) { local m = search(s); return m ? s.slice(m.begin, m.end) : null; }
}
local d = Digits();
print(d.first("abc 2024 x") + " " + (d instanceof regexp) + "\n");

// errors
foreach (p in ["(", "[a", "a**", "a{3,2}", "*", ")"]) {
  try { regexp(p); print(p + ": compiled\n"); } catch (e) { print(p + ": " + e + "\n"); }
}
try { words.search("abc", 4); } catch (e) { print(e + "\n"); }
try { words.capture("abc", -1); } catch (e) { print(e + "\n"); }
local evil = regexp("(a+)+b");
local as = "";
for (local i = 0; i < 40; i++) as += "a";
try { evil.match(as); print("finished\n"); } catch (e) { print(e + "\n"); }
try { evil.search(as); print("finished\n"); } catch (e) { print(e + "\n"); }
print(evil.match("aab") + "\n");
