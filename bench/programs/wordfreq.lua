-- Word frequencies: 300 000 words made of one to three syllables chosen by
-- an LCG, counted in a hash table of our own (open addressing, linear
-- probing, 8192 slots); prints the distinct words, the most frequent one
-- and a checksum over the table.
local SLOTS = 8192
local keys, counts = {}, {}
for i = 0, SLOTS - 1 do keys[i] = ""; counts[i] = 0 end
local syllables = { [0] = "ka", "lo", "mi", "nu", "pe", "ra", "si", "to",
                    "va", "ze", "bor", "dan", "gel", "hut", "jin", "wex" }
local seed = 7

local function nextRandom()
  seed = (seed * 214013 + 2531011) % 2147483648
  return math.floor(seed / 65536)
end

local function hash(s)
  local h = 0
  for i = 1, #s do h = (h * 31 + string.byte(s, i)) % 16777216 end
  return h % SLOTS
end

local function add(w)
  local slot = hash(w)
  while counts[slot] ~= 0 and keys[slot] ~= w do slot = (slot + 1) % SLOTS end
  if counts[slot] == 0 then keys[slot] = w end
  counts[slot] = counts[slot] + 1
end

local function makeWord()
  local n = nextRandom() % 3 + 1
  local result = ""
  for _ = 1, n do result = result .. syllables[nextRandom() % 16] end
  return result
end

for _ = 1, 300000 do add(makeWord()) end
local distinct, best, check = 0, 0, 0
for i = 0, SLOTS - 1 do
  if counts[i] > 0 then
    distinct = distinct + 1
    check = (check * 7 + counts[i] * #keys[i]) % 1000000007
    if counts[i] > counts[best] then best = i end
  end
end
print("distinct " .. distinct)
print("most frequent " .. keys[best] .. " " .. counts[best])
print("checksum " .. check)
