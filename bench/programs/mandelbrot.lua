-- Mandelbrot: the points of a 300 x 200 grid over [-2, 1] x [-1.2, 1.2]
-- that stay bounded for 100 iterations, and the sum of the iterations.
-- Global variables, as the Quarn version.
inside = 0
total = 0
for y = 0, 199 do
  ci = -1.2 + 2.4 * y / 200
  for x = 0, 299 do
    cr = -2.0 + 3.0 * x / 300
    zr = 0.0
    zi = 0.0
    iter = 0
    while iter < 100 and zr * zr + zi * zi <= 4.0 do
      t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      iter = iter + 1
    end
    if iter == 100 then inside = inside + 1 end
    total = total + iter
  end
end
print(inside)
print(total)
