// Base library: globals, root and const tables, compilestring, type, assert, stack infos, versions.
print(type(1) + " " + type({}) + " " + type(print) + " " + type(null) + "\n");
class WithTypeof { function _typeof() { return "custom"; } }
print(typeof WithTypeof() + " " + type(WithTypeof()) + "\n");
local root = getroottable();
root.newglobal <- 5;
print(newglobal + " " + ("print" in root) + "\n");
local other = { print = print, marker = "other root" };
local old = setroottable(other);
print(marker + "\n");
setroottable(old);
const LIMIT = 3;
enum Color { red, green = 5, blue }
print(LIMIT + " " + Color.red + " " + Color.green + " " + Color.blue + " " + getconsttable().LIMIT + "\n");
getconsttable()["made"] <- "at runtime";
print(compilestring("return made;")() + " " + compilestring("return vargv.len();")(1, 2) + "\n");
try { compilestring("local a = 1\nreturn a +", "snippet.nut"); } catch (e) { print(e + "\n"); }
try { assert(1 == 2); } catch (e) { print(e + "\n"); }
try { assert(false, "custom message"); } catch (e) { print(e + "\n"); }
assert(true);
function where() { local info = getstackinfos(1); return info.func + ":" + info.line + ":" + info.locals.len(); }
function caller(x) { return where(); }
print(caller(1) + " " + getstackinfos(99) + "\n");
print(_versionnumber_ + " " + _intsize_ + " " + _floatsize_ + " " + _charsize_ + " " + (typeof _version_) + "\n");
print(array(3, "x")[2] + " " + typeof callee() + "\n");
local errs = [];
seterrorhandler(function(e) { errs.push(e); });
print("handler set\n");
