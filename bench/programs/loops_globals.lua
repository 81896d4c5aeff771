-- The nested integer loops of bench/runtime/loops.lua (5000 x 10000 = 50M
-- iterations), with global variables.
sum = 0
for i = 1, 5000 do
  for j = 1, 10000 do
    sum = sum + (i * j) % 7
  end
end
print(sum)
