// Math functions check their arguments: a string is not a number.
print(sqrt("4"));
