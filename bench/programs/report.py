# A report written line by line: 80 000 disk records made by an LCG, one
# aligned line each appended to the file named on the command line, a
# marker on the full ones and a total at the end.
import sys

seed, total_used, full = 99, 0, 0
with open(sys.argv[1], "a") as out:
    out.write("%-14s%10s%10s%5s\n" % ("host", "used MB", "size MB", "%"))
    for _ in range(80000):
        seed = (seed * 214013 + 2531011) % 2147483648
        host = "srv%d.lan" % (seed % 500)
        size = 1000 + (seed // 512) % 99000
        used = (seed // 7) % (size + 1)
        percent = used * 100 // size
        mark = ""
        if percent >= 90:
            mark = " FULL"
            full += 1
        total_used += used
        out.write("%-14s%10d%10d%5d%s\n" % (host, used, size, percent, mark))
    out.write("total used %d MB, %d full\n" % (total_used, full))
print("written %d lines" % (80000 + 2))
