-- spectral-norm: the largest singular value of the infinite matrix
-- A(i,j) = 1/((i+j)(i+j+1)/2+i+1), by 10 power iterations on N = 250.
local N = 250

local function A(i, j)
  return 1.0 / (math.floor((i + j) * (i + j + 1) / 2) + i + 1)
end

local function mulAv(x, y)
  for i = 0, N - 1 do
    local s = 0
    for j = 0, N - 1 do s = s + A(i, j) * x[j] end
    y[i] = s
  end
end

local function mulAtv(x, y)
  for i = 0, N - 1 do
    local s = 0
    for j = 0, N - 1 do s = s + A(j, i) * x[j] end
    y[i] = s
  end
end

local w = {}
local function mulAtAv(x, y)
  mulAv(x, w)
  mulAtv(w, y)
end

local u, v = {}, {}
for i = 0, N - 1 do u[i] = 1 end
for _ = 1, 10 do
  mulAtAv(u, v)
  mulAtAv(v, u)
end
local vbv, vv = 0, 0
for i = 0, N - 1 do
  vbv = vbv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%d", math.floor(math.sqrt(vbv / vv) * 1e9)))
