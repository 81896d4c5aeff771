# CSV totals: the rows "host,service,count,amount" of the file named on the
# command line, cut with split; the counts and amounts summed per host in two
# dicts, printed by host. The first line is the header.
import sys

counts, amounts = {}, {}
rows = 0
with open(sys.argv[1], "rb") as f:
    f.readline()
    for line in f:
        rows += 1
        fields = line.rstrip(b"\n").split(b",")
        host = fields[0]
        counts[host] = counts.get(host, 0) + int(fields[2])
        amounts[host] = amounts.get(host, 0) + int(fields[3])
print("rows %d" % rows)
for host in sorted(amounts):
    print("%s %d %d" % (host.decode(), counts[host], amounts[host]))
