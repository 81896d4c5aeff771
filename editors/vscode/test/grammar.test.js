// The TextMate grammar, tokenized with the engine VS Code itself uses
// (vscode-textmate on the vscode-oniguruma regular expressions), on a
// sample script: each case names a piece of a line and the scope it must have.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

async function loadGrammar() {
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => {
      const file = path.join(__dirname, '..', 'syntaxes', 'quarn.tmLanguage.json');
      return textmate.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
    },
  });
  return registry.loadGrammar('source.quarn');
}

// Every token of every line: { line, text, scopes }.
function tokenize(grammar, text) {
  const out = [];
  let state = textmate.INITIAL;
  text.split('\n').forEach((line, index) => {
    const result = grammar.tokenizeLine(line, state);
    for (const t of result.tokens) {
      out.push({ line: index, text: line.substring(t.startIndex, t.endIndex), scopes: t.scopes });
    }
    state = result.ruleStack;
  });
  return out;
}

// The innermost scope of the first token on `line` whose text is `text`.
function scopeOf(tokens, line, text) {
  const t = tokens.find((k) => k.line === line && k.text === text);
  assert.ok(t, `no token '${text}' on line ${line}: ${JSON.stringify(tokens.filter((k) => k.line === line).map((k) => k.text))}`);
  return t.scopes[t.scopes.length - 1];
}

test('the grammar scopes keywords, comments, strings, numbers and characters', async () => {
  const grammar = await loadGrammar();
  const tokens = tokenize(grammar, fs.readFileSync(path.join(__dirname, 'samples', 'tokens.qn'), 'utf8'));
  const cases = [
    [0, 'program', 'keyword.declaration.program.quarn'],
    [0, 'Tokens', 'entity.name.namespace.quarn'],
    [1, " a brace comment with 'quotes' inside ", 'comment.block.quarn'],
    [2, ' a paren-star comment', 'comment.block.quarn'],
    [3, '   over two lines ', 'comment.block.quarn'],
    [3, '*)', 'punctuation.definition.comment.quarn'],
    [4, 'const', 'keyword.other.quarn'],
    [5, '#13', 'constant.character.code.quarn'],
    [5, '#10', 'constant.character.code.quarn'],
    [6, '$FF', 'constant.numeric.hex.quarn'],
    [8, 'string', 'storage.type.quarn'],
    [8, ' a line comment', 'comment.line.double-slash.quarn'],
    [10, 'begin', 'keyword.control.quarn'],
    [11, 'it', 'string.quoted.single.quarn'],
    [11, "''", 'constant.character.escape.quarn'],
    [11, 's ', 'string.quoted.single.quarn'],
    [11, '#$41', 'constant.character.code.quarn'],
    [11, ':=', 'keyword.operator.assignment.quarn'],
    [12, '3.14e2', 'constant.numeric.float.quarn'],
    [12, '42', 'constant.numeric.integer.quarn'],
    [13, 'and', 'keyword.operator.word.quarn'],
    [13, 'False', 'constant.language.quarn'],
    [14, 'WriteLn', 'entity.name.function.call.quarn'],
    [15, 'end', 'keyword.control.quarn'],
  ];
  for (const [line, text, scope] of cases) {
    assert.strictEqual(scopeOf(tokens, line, text), scope, `line ${line} '${text}'`);
  }
  // Words inside comments and strings are no keywords.
  assert.ok(!tokens.some((t) => t.line === 1 && t.scopes.includes('keyword.control.quarn')));
});

test('an unclosed string ends at its line', async () => {
  const grammar = await loadGrammar();
  const tokens = tokenize(grammar, "s := 'open\nbegin");
  assert.strictEqual(scopeOf(tokens, 1, 'begin'), 'keyword.control.quarn');
});

test('the first line of a script run directly is a comment', async () => {
  const grammar = await loadGrammar();
  const tokens = tokenize(grammar, '#!/usr/bin/env qn\nbegin end.');
  assert.strictEqual(scopeOf(tokens, 0, '#!/usr/bin/env qn'), 'comment.line.shebang.quarn');
});
