// Lexical structure: every literal form, escapes, verbatim strings and the three comment styles.
print(34 + " " + 0xFF00A120 + " " + 0xFFFFFFFF + " " + 0x7FFFFFFF + " " + 0753 + " " + 'a' + " " + '\n' + "\n");
print(1.52 + " " + 1.e2 + " " + 1.e-2 + " " + 2.5e3 + " " + 0.1 + "\n");
print(2147483647 + 1 + " " + -2147483648 + "\n");  // decimal literals wrap at 32 bits too
local s = "tab\there\nq\"uote\\ \x41\x62 \u00e9 \0end";
print(s.len() + " [" + s.slice(0, 8) + "]\n");
print(@"verbatim \n ""quoted""" + "\n");
local multi = @"line1
line2";
print(multi.len() + " " + (multi.find("\n") != null) + "\n");
/* block comment
   spanning lines */ print("after block\n");
# hash comment
print("after hash\n"); // trailing comment
print(__LINE__ + "\n");
local identifiers_Are_Case_Sensitive = 1, Identifiers_are_case_sensitive = 2;
print(identifiers_Are_Case_Sensitive + Identifiers_are_case_sensitive + "\n");
