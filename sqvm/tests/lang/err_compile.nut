// A compile error is reported with the source, line and column.
local a = 1;
local b = (a + ;
