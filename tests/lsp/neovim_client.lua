-- Neovim's own LSP client against qnc --lsp, run headless:
--   QNC=path/to/qnc SCRIPT=broken.qn nvim --headless --clean -c "luafile neovim_client.lua"
-- Checks that the diagnostics of a broken script land at the right place,
-- that a routine and a record field are completed and a signature is shown.
-- Exits 0 when all checks pass, 1 (printing what failed) otherwise.

local failures = {}
local function check(ok, what)
  if not ok then table.insert(failures, what) end
end
local function finish()
  for _, f in ipairs(failures) do io.stderr:write('FAIL: ' .. f .. '\n') end
  io.stderr:write(#failures == 0 and 'neovim client: all checks passed\n' or '')
  vim.cmd((#failures == 0) and 'qall!' or 'cquit! 1')
end

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('SCRIPT')))
  vim.bo.filetype = 'quarn'
  local bufnr = vim.api.nvim_get_current_buf()
  local client_id = vim.lsp.start_client({
    name = 'qnc',
    cmd = { os.getenv('QNC'), '--lsp' },
    root_dir = vim.fn.fnamemodify(os.getenv('SCRIPT'), ':h'),
  })
  check(client_id ~= nil, 'the client started')
  vim.lsp.buf_attach_client(bufnr, client_id)
  local client = vim.lsp.get_client_by_id(client_id)

  -- The diagnostics of the broken line: "  WriteLn('Привет'); Foo := 1;" (row 12).
  vim.wait(5000, function() return #vim.diagnostic.get(bufnr) > 0 end, 20)
  local diagnostics = vim.diagnostic.get(bufnr)
  check(#diagnostics == 1, 'one diagnostic, got ' .. #diagnostics)
  local d = diagnostics[1] or {}
  check(d.message == "Unknown identifier 'Foo'", 'the message, got ' .. tostring(d.message))
  check(d.lnum == 11, 'the line, got ' .. tostring(d.lnum))
  -- Neovim's col is a byte column: after 6 Cyrillic letters (12 bytes).
  check(d.col == 27, 'the column, got ' .. tostring(d.col))
  check(d.end_col == 30, 'the end column, got ' .. tostring(d.end_col))
  check(d.severity == vim.diagnostic.severity.ERROR, 'the severity')

  -- Completion where the client computes the position itself.
  local function complete_at(row, col)
    vim.api.nvim_win_set_cursor(0, { row, col })
    local params = vim.lsp.util.make_position_params()
    local answer = client.request_sync('textDocument/completion', params, 5000, bufnr)
    local labels = {}
    for _, item in ipairs((answer and answer.result and answer.result.items) or {}) do
      labels[item.label] = item
    end
    return labels
  end
  -- Row 13: "  CopyF" and row 14: "  P.Na" (the cursor after the text).
  local routine = complete_at(13, 7)
  check(routine.CopyFile ~= nil, 'CopyFile completed')
  check(routine.CopyFile and routine.CopyFile.detail:find('procedure CopyFile', 1, true) ~= nil, 'CopyFile detail')
  local field = complete_at(14, 6)
  check(field.Name ~= nil, 'the record field Name completed')
  check(field.CopyFile == nil, 'after a dot only fields')

  -- Row 15: "  Copy('Привет', " — the second parameter is active.
  vim.api.nvim_win_set_cursor(0, { 15, #vim.api.nvim_buf_get_lines(bufnr, 14, 15, false)[1] })
  local help = client.request_sync('textDocument/signatureHelp', vim.lsp.util.make_position_params(), 5000, bufnr)
  local result = help and help.result
  check(result ~= nil and result.activeParameter == 1, 'the active parameter')
  local lines, hl = vim.lsp.util.convert_signature_help_to_markdown_lines(result, 'quarn')
  local shown = table.concat(lines or {}, '\n')
  check(shown:find('function Copy(s: string; iFrom: LongInt; iCount: LongInt): string;', 1, true) ~= nil,
        'the signature shown, got ' .. shown)
  check(hl ~= nil, 'the active parameter highlighted')

  client.stop()
end)
if not ok then table.insert(failures, 'error: ' .. tostring(err)) end
finish()
