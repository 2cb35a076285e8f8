// Nested integer loops with wrapping arithmetic.
local sum = 0;
for (local i = 0; i < 3000; i++)
  for (local j = 0; j < 1000; j++)
    sum += (i ^ j) * 3 + (j & 7);
print(sum);
