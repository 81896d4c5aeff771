# A log scan: every line of the log named on the command line, read line by
# line; the lines holding " ERROR " are counted and their bytes= fields summed.
import sys

lines = errors = total = 0
with open(sys.argv[1], "rb") as log:
    for line in log:
        lines += 1
        if b" ERROR " in line:
            errors += 1
            p = line.find(b" bytes=") + 7
            total += int(line[p:line.find(b" ", p)])
print("lines %d" % lines)
print("errors %d" % errors)
print("bytes %d" % total)
