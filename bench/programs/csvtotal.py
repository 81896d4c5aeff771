# A CSV total per key: lines "host,service,count,amount" on standard input;
# the amounts summed per host in a list searched from the start. The first
# line is the header.
import sys

hosts, totals, counts = [], [], []
lines = 0
stdin = sys.stdin.buffer
stdin.readline()
for line in stdin:
    line = line.rstrip(b"\n")
    lines += 1
    p = line.find(b",")
    host = line[:p]
    rest = line[p + 1:]
    p = rest.find(b",")
    rest = rest[p + 1:]
    p = rest.find(b",")
    amount = int(rest[p + 1:])
    i = 0
    while i < len(hosts) and hosts[i] != host:
        i += 1
    if i == len(hosts):
        hosts.append(host)
        totals.append(0)
        counts.append(0)
    totals[i] += amount
    counts[i] += int(rest[:p])
print("rows %d" % lines)
for i in range(len(hosts)):
    print("%s %d %d" % (hosts[i].decode(), counts[i], totals[i]))
