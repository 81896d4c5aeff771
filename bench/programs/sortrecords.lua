-- Records sorted by a string key, then an integer key: 60 000 user records
-- with names drawn from 2 000 by an LCG, sorted by quicksort with a compare
-- function. Prints the first and last records and a checksum of the order.
local N = 60000
local users = {}
local seed = 2024

local function nextRandom()
  seed = (seed * 214013 + 2531011) % 2147483648
  return math.floor(seed / 65536)
end

local function less(a, b)
  if a.name ~= b.name then return a.name < b.name end
  return a.id < b.id
end

local function sort(l, r)
  local i, j = l, r
  local pivot = users[math.floor((l + r) / 2)]
  repeat
    while less(users[i], pivot) do i = i + 1 end
    while less(pivot, users[j]) do j = j - 1 end
    if i <= j then
      users[i], users[j] = users[j], users[i]
      i = i + 1
      j = j - 1
    end
  until i > j
  if l < j then sort(l, j) end
  if i < r then sort(i, r) end
end

for i = 0, N - 1 do
  local name = "user" .. (nextRandom() % 2000)
  local id = nextRandom() % 100000
  users[i] = { name = name, id = id, home = "/home/" .. name }
end
sort(0, N - 1)
local check = 0
for i = 0, N - 1 do
  check = (check * 31 + users[i].id + #users[i].home) % 1000000007
end
print(users[0].name .. " " .. users[0].id)
print(users[N - 1].name .. " " .. users[N - 1].id)
print("checksum " .. check)
