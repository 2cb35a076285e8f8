// Unbounded recursion is a script error, not a crash.
function down(n) { return 1 + down(n + 1); }
down(0);
