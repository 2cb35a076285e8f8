// strip, lstrip, rstrip and split.
print("[" + strip("  \t hello world \n ") + "]\n");
print("[" + lstrip("  hi  ") + "][" + rstrip("  hi  ") + "]\n");
print("[" + strip("") + "][" + strip(" \r\n\t\v\f ") + "][" + strip("x") + "][" + lstrip("a b") + "]\n");
function show(a) {
  local s = a.len() + ":";
  foreach (x in a) s += "<" + x + ">";
  return s;
}
print(show(split("1.2-3;;4/5", ".-/;")) + "\n");
print(show(split("1.2-3;;4/5", ".-/;", true)) + "\n");
print(show(split(",a,", ",")) + " " + show(split(",a,", ",", true)) + "\n");
print(show(split("", ",")) + " " + show(split("", ",", true)) + " " + show(split(",,", ",", true)) + "\n");
print(show(split("abc", "")) + " " + show(split("a b\tc", " \t")) + " " + show(split("a\x00" + "b", "\x00")) + "\n");
local parts = split("key = value", "=");
print("[" + strip(parts[0]) + "][" + strip(parts[1]) + "]\n");
try { split("abc"); } catch (e) { print("split needs separators\n"); }
try { strip(5); } catch (e) { print("strip needs a string\n"); }
