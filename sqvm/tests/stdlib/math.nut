// Math library: every function and constant, result types and the integer and float rules.
function f(x) { return format("%.4f", x); }
print(f(sqrt(16)) + " " + f(sqrt(2)) + " " + f(sqrt(0.25)) + "\n");
print(f(sin(PI / 2)) + " " + f(cos(0)) + " " + f(tan(PI / 4)) + "\n");
print(f(asin(1)) + " " + f(acos(1)) + " " + f(atan(1)) + "\n");
print(f(atan2(1, 1)) + " " + f(atan2(1, -1)) + " " + f(atan2(-1, 0)) + "\n");
print(f(exp(1)) + " " + f(log(exp(2))) + " " + f(log10(1000)) + " " + format("%f", log(0)) + "\n");
print(f(pow(2, 10)) + " " + f(pow(2, 0.5)) + " " + f(pow(9, -0.5)) + "\n");
print(f(floor(2.7)) + " " + f(floor(-2.2)) + " " + f(ceil(2.2)) + " " + f(ceil(-2.7)) + " " + f(floor(5)) + "\n");
print(f(fabs(-3.5)) + " " + f(fabs(2)) + " " + abs(-7) + " " + abs(7) + " " + abs(-2.9) + "\n");
print(abs(-2147483647 - 1) + "\n");
print(typeof abs(-1) + " " + typeof fabs(-1) + " " + typeof floor(1.5) + " " + typeof sqrt(4) + " " + typeof pow(2, 2) + "\n");
print(f(PI) + " " + typeof PI + " " + RAND_MAX + " " + typeof RAND_MAX + "\n");
// results are single precision
print(format("%.10f", sqrt(2)) + " " + format("%.1f", pow(2, 24) + 1) + "\n");

srand(42);
local a = [];
for (local i = 0; i < 8; i++) a.push(rand());
srand(42);
local same = true;
foreach (v in a) if (rand() != v) same = false;
local inrange = true;
local distinct = {};
for (local i = 0; i < 2000; i++) {
  local r = rand();
  if (r < 0 || r > RAND_MAX) inrange = false;
  distinct[r % 16] <- true;
}
print(same + " " + inrange + " " + distinct.len() + " " + (a[0] != a[1]) + "\n");
srand(7.9);
local b = rand();
srand(7);
print((b == rand()) + "\n");
