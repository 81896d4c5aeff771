-- binary-trees with the nodes in an array pool: a long-lived tree of depth
-- maxDepth, then for each depth from 4 many short-lived trees built, checked
-- and given back to the pool at once. Node 0 is nil.
local maxDepth = 15
local left, right = {}, {}
local nextFree = 1

local function newNode(l, r)
  local n = nextFree
  left[n] = l
  right[n] = r
  nextFree = n + 1
  return n
end

local function bottomUpTree(depth)
  if depth > 0 then
    local l = bottomUpTree(depth - 1)
    local r = bottomUpTree(depth - 1)
    return newNode(l, r)
  end
  return newNode(0, 0)
end

local function itemCheck(node)
  if left[node] == 0 then return 1 end
  return 1 + itemCheck(left[node]) + itemCheck(right[node])
end

for i = 0, math.floor(2 ^ (maxDepth + 2)) do left[i] = 0; right[i] = 0 end
local check = itemCheck(bottomUpTree(maxDepth + 1))
print("stretch tree of depth " .. (maxDepth + 1) .. " check: " .. check)
nextFree = 1
local longLived = bottomUpTree(maxDepth)
local mark = nextFree
for depth = 4, maxDepth, 2 do
  local iterations = math.floor(2 ^ (maxDepth - depth + 4))
  check = 0
  for _ = 1, iterations do
    check = check + itemCheck(bottomUpTree(depth))
    nextFree = mark
  end
  print(iterations .. " trees of depth " .. depth .. " check: " .. check)
end
print("long lived tree of depth " .. maxDepth .. " check: " .. itemCheck(longLived))
