-- A CSV total per key: lines "host,service,count,amount" on standard input;
-- the amounts summed per host in a list searched from the start. The first
-- line is the header.
local hosts, totals, counts = {}, {}, {}
local used, lines = 0, 0
io.read("*l")
for line in io.lines() do
  lines = lines + 1
  local p = line:find(",", 1, true)
  local host = line:sub(1, p - 1)
  local rest = line:sub(p + 1)
  p = rest:find(",", 1, true)
  rest = rest:sub(p + 1)
  p = rest:find(",", 1, true)
  local amount = tonumber(rest:sub(p + 1))
  local i = 0
  while i < used and hosts[i] ~= host do i = i + 1 end
  if i == used then
    hosts[i] = host; totals[i] = 0; counts[i] = 0
    used = used + 1
  end
  totals[i] = totals[i] + amount
  counts[i] = counts[i] + tonumber(rest:sub(1, p - 1))
end
print("rows " .. lines)
for i = 0, used - 1 do print(hosts[i] .. " " .. counts[i] .. " " .. totals[i]) end
