-- The bubble sort of bench/runtime/sort.lua (3000 elements filled by an
-- LCG), with global variables.
N = 3000
a = {}
seed = 12345
for i = 1, N do
  seed = (seed * 214013 + 2531011) % 2147483648
  a[i] = seed % 100000
end
for i = N, 2, -1 do
  for j = 1, i - 1 do
    if a[j] > a[j + 1] then
      t = a[j]
      a[j] = a[j + 1]
      a[j + 1] = t
    end
  end
end
check = 0
for i = 1, N do
  check = check + i * a[i]
end
print(check)
