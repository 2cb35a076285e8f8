local ex = regexp(@"(\d+)-(\w+)?\s*(x{1,3}?)");
local c = ex.capture("id 42-abc xx", 1);
if (c) foreach (m in c) print(m.begin + ":" + m.end);
print(format("%5.2f|%-4d|%x|%s|%c", 3.14159, 42, 255, "s", 65));
print(split("a,b;;c", ",;", true).len() + strip("  t ") + lstrip(" l") + rstrip("r "));
print(sqrt(2) + sin(PI) + pow(2, 8) + abs(-3) + floor(-1.5) + rand() % 10);
const K = 5;
enum E { A, B = 7, C }
print(K + E.C + 0x7FFFFFFF + 1);
