-- fannkuch-redux for N = 9: every permutation in the counting order, the
-- flips of each, the checksum and the most flips.
local N = 9

local function fannkuch()
  local perm, perm1, count = {}, {}, {}
  for i = 0, N - 1 do perm1[i] = i end
  local r, maxFlips, permCount, checksum = N, 0, 0, 0
  while true do
    while r ~= 1 do
      count[r - 1] = r
      r = r - 1
    end
    for i = 0, N - 1 do perm[i] = perm1[i] end
    local flips = 0
    local k = perm[0]
    while k ~= 0 do
      local i, j = 0, k
      while i < j do
        perm[i], perm[j] = perm[j], perm[i]
        i = i + 1
        j = j - 1
      end
      flips = flips + 1
      k = perm[0]
    end
    if flips > maxFlips then maxFlips = flips end
    if permCount % 2 == 0 then checksum = checksum + flips else checksum = checksum - flips end
    while true do
      if r == N then return checksum, maxFlips end
      local perm0 = perm1[0]
      for i = 0, r - 1 do perm1[i] = perm1[i + 1] end
      perm1[r] = perm0
      count[r] = count[r] - 1
      if count[r] > 0 then break end
      r = r + 1
    end
    permCount = permCount + 1
  end
end

local checksum, maxFlips = fannkuch()
print(checksum)
print("Pfannkuchen(" .. N .. ") = " .. maxFlips)
