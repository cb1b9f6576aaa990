-- Takeuchi's function: recursion with three arguments, about 3.4 million calls at its size.
local size = tonumber(arg[1]) or 23

local function tak(x, y, z)
  if y < x then
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
  end
  return z
end

print(tak(size, size - 6, 8))
