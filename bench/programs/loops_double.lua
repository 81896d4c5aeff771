-- The nested loops of bench/runtime/loops.lua (5000 x 10000 = 50M
-- iterations) with a float sum and float factors; prints the sum as an
-- integer.
local function run()
  local sum = 0.0
  for i = 1, 5000 do
    local x = i * 0.5
    for j = 1, 10000 do
      sum = sum + x * j
    end
  end
  return sum
end

print(string.format("%d", math.floor(run() / 1e6)))
