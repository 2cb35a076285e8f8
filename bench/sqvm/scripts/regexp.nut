// Regular-expression capture, search and match.
local mail = regexp(@"(\w+)@(\w+)\.com");
local num = regexp(@"^-?\d+(\.\d+)?$");
local word = regexp(@"\w+");
local text = "contact: alice@example.com, bob@test.com; nobody here";
local n = 0;
for (local i = 0; i < 30000; i++) {
  local c = mail.capture(text);
  if (c) n += c.len();
  if (num.match("-123.25")) n++;
  local pos = 0;
  local m;
  while ((m = word.search(text, pos)) != null) { n++; pos = m.end; }
}
print(n);
