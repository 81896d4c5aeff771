-- A tokenizer: builds a 1 MB program text from fragments chosen by an LCG,
-- then splits it into identifiers, numbers, quoted strings and symbols
-- character by character, counting each kind, summing the numbers and the
-- identifier lengths. Global variables, as the Quarn version.
fragments = {
  [0] = "if Count > 10 then ",
  "Total := Total + Price * 3; ",
  "WriteLn('done: ' + Name); ",
  "for Index := 1 to 250 do ",
  "begin Value := (Value shl 2) mod 65521; end; ",
  "Path := '/var/log/' + Host + '.log'; ",
  "while not Ready(Queue_1) do Wait(15); ",
  "Result := Max(A[I], B[J + 7]) - 42; ",
}
seed = 42
parts = {}
len = 0
while len < 1000000 do
  seed = (seed * 214013 + 2531011) % 2147483648
  f = fragments[math.floor(seed / 65536) % 8]
  parts[#parts + 1] = f
  len = len + #f
  if seed % 5 == 0 then
    parts[#parts + 1] = "\n"
    len = len + 1
  end
end
text = table.concat(parts)

len = #text
idents, numbers, strings, symbols, identChars, sum = 0, 0, 0, 0, 0, 0
i = 1
while i <= len do
  c = string.sub(text, i, i)
  if c == " " or c == "\n" then
    i = i + 1
  elseif (c >= "a" and c <= "z") or (c >= "A" and c <= "Z") or c == "_" then
    start = i
    while (c >= "a" and c <= "z") or (c >= "A" and c <= "Z") or c == "_" or (c >= "0" and c <= "9") do
      i = i + 1
      c = string.sub(text, i, i)
    end
    word = string.sub(text, start, i - 1)
    idents = idents + 1
    identChars = identChars + #word
  elseif c >= "0" and c <= "9" then
    start = i
    while c >= "0" and c <= "9" do
      i = i + 1
      c = string.sub(text, i, i)
    end
    sum = sum + tonumber(string.sub(text, start, i - 1))
    numbers = numbers + 1
  elseif c == "'" then
    i = i + 1
    while string.sub(text, i, i) ~= "'" do i = i + 1 end
    i = i + 1
    strings = strings + 1
  else
    if c == ":" and string.sub(text, i + 1, i + 1) == "=" then i = i + 2 else i = i + 1 end
    symbols = symbols + 1
  end
end
print("length " .. len)
print("identifiers " .. idents .. " (" .. identChars .. " characters)")
print("numbers " .. numbers .. " summing to " .. sum)
print("strings " .. strings)
print("symbols " .. symbols)
