// An uncaught throw of any value ends the script with that value as the error.
print("before\n");
throw "custom failure";
