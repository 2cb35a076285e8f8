// Table slot creation and lookup by string and by integer keys.
local byname = {};
local byint = {};
for (local i = 0; i < 100000; i++) {
  byname["k" + i] <- i;
  byint[i * 7] <- i;
}
local s = 0;
for (local r = 0; r < 4; r++)
  for (local i = 0; i < 100000; i++)
    s += byname["k" + i] + byint[i * 7];
foreach (k, v in byint) s += v;
print(s + " " + byname.len());
