// The runner passes its arguments to the script in vargv, as strings.
print(vargv.len() + ":");
foreach (a in vargv) print(" [" + a + "]");
print("\n");
