-- A log scan: every line of the log named on the command line; the lines
-- holding " ERROR " are counted and their bytes= fields summed.
local lines, errors, bytes = 0, 0, 0
for line in io.lines(arg[1]) do
  lines = lines + 1
  if line:find(" ERROR ", 1, true) then
    errors = errors + 1
    local p = line:find(" bytes=", 1, true)
    local rest = line:sub(p + 7, p + 26)
    bytes = bytes + tonumber(rest:sub(1, rest:find(" ", 1, true) - 1))
  end
end
print("lines " .. lines)
print("errors " .. errors)
print("bytes " .. bytes)
