-- A report written line by line: 80 000 disk records made by an LCG, one
-- aligned line each appended to the file named on the command line, a
-- marker on the full ones and a total at the end.
local out = assert(io.open(arg[1], "a"))
local seed, totalUsed, full = 99, 0, 0
out:write(string.format("%-14s%10s%10s%5s\n", "host", "used MB", "size MB", "%"))
for _ = 1, 80000 do
  seed = (seed * 214013 + 2531011) % 2147483648
  local host = "srv" .. (seed % 500) .. ".lan"
  local size = 1000 + math.floor(seed / 512) % 99000
  local used = math.floor(seed / 7) % (size + 1)
  local percent = math.floor(used * 100 / size)
  local mark = ""
  if percent >= 90 then
    mark = " FULL"
    full = full + 1
  end
  totalUsed = totalUsed + used
  out:write(string.format("%-14s%10d%10d%5d%s\n", host, used, size, percent, mark))
end
out:write("total used " .. totalUsed .. " MB, " .. full .. " full\n")
out:close()
print("written " .. (80000 + 2) .. " lines")
