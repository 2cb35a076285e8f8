// String methods and conversions.
local s = "Hello, World";
print(s.len() + " " + s.tolower() + " " + s.toupper() + " " + s.slice(7) + " " + s.slice(-5, -1) + " " + s.slice(0, 0).len() + "\n");
print(s.find("o") + " " + s.find("o", 5) + " " + s.find("xyz") + " " + s.find("") + " " + s[0] + " " + typeof s[0] + "\n");
print("123".tointeger() + " " + "-42".tointeger() + " " + "ff".tointeger(16) + " " + "777".tointeger(8) + " " + "1.5".tofloat() + " " + "3".tofloat() + "\n");
foreach (f in [@() "abc".tointeger(), @() "1x".tointeger(), @() "z".tofloat(), @() "abc".slice(2, 1), @() "abc".slice(0, 9)]) {
  try { print(f() + "\n"); } catch (e) { print(e + "\n"); }
}
print(("a" + "b" == "ab") + " " + ("abc" > "abb") + " " + ("" < "a") + " " + "x".tostring() + " " + 12.tostring().len() + "\n");
local built = "";
for (local i = 0; i < 5; i++) built += i;
print(built + " " + built.len() + "\n");
local withzero = "a\0b";
print(withzero.len() + " " + withzero[1] + " " + (withzero == "a\0b") + " " + (withzero == "a") + "\n");
local codes = "";
foreach (c in "AZ") codes += c + " ";
print(codes + "\n");
