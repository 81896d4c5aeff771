// qn --dap driven by @vscode/debugadapter-testsupport, the client VS Code's
// own debug adapters are tested with. QN names the qn to test.
'use strict';
const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const QN = process.env.QN;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qn-dap-'));
function script(name, text) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, text);
  return file;
}

const calls = script('calls.qn', `var I, S: Integer;
  Name: string;

function Twice(N: Integer): Integer;
var K: Integer;
begin
  K := N * 2;
  Result := K;
end;

begin
  Name := 'qn';
  for I := 1 to 10 do
    S := S + Twice(I);
  WriteLn('sum ' + IntToStr(S));
end.
`);

const raising = script('raising.qn', `procedure Fail(N: Integer);
var Local: string;
begin
  Local := 'kept';
  RaiseException(erCustomError, 'failed ' + IntToStr(N));
end;

begin
  try
    Fail(1);
  except
  end;
  Fail(2);
end.
`);

const sleeping = script('sleeping.qn', `var I: Integer;
begin
  ScriptSleep(600);
  I := 1;
  while I > 0 do
    I := I + 1;
end.
`);

let dc;
beforeEach(async () => {
  dc = new DebugClient(QN, '--dap', 'quarn');
  dc.defaultTimeout = 10000;
  await dc.start();
});
afterEach(async () => {
  if (dc) await dc.stop();
});

async function top() {
  const st = await dc.stackTraceRequest({ threadId: 1 });
  return st.body.stackFrames[0];
}

async function evaluate(expression) {
  return (await dc.evaluateRequest({ expression, frameId: 1, context: 'watch' })).body.result;
}

test('a breakpoint in a routine stops there, through the call', async () => {
  await dc.hitBreakpoint({ program: calls }, { path: calls, line: 7 });
  const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
  assert.deepStrictEqual(frames.map((f) => [f.name, f.line]), [['Twice', 7], ['main block', 14]]);
  const scopes = (await dc.scopesRequest({ frameId: 1 })).body.scopes;
  assert.deepStrictEqual(scopes.map((s) => s.name), ['Locals', 'Globals']);
  const locals = (await dc.variablesRequest({ variablesReference: scopes[0].variablesReference })).body.variables;
  assert.deepStrictEqual(locals.map((v) => [v.name, v.value]), [['N', '1'], ['Result', '0'], ['K', '0']]);
});

test('next, step in and step out', async () => {
  await dc.hitBreakpoint({ program: calls }, { path: calls, line: 12 });
  await Promise.all([dc.nextRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
  assert.strictEqual((await top()).line, 13);
  await Promise.all([dc.nextRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
  assert.strictEqual((await top()).line, 14);
  await Promise.all([dc.stepInRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
  assert.deepStrictEqual([(await top()).name, (await top()).line], ['Twice', 7]);
  await Promise.all([dc.stepOutRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
  assert.strictEqual((await top()).name, 'main block');
});

test('a condition and a hit count, and a logpoint', async () => {
  await Promise.all([
    dc.waitForEvent('initialized').then(async () => {
      await dc.setBreakpointsRequest({
        source: { path: calls },
        breakpoints: [{ line: 7, condition: 'N > 3', hitCondition: '2' }, { line: 8, logMessage: 'K={K}' }],
      });
      return dc.configurationDoneRequest();
    }),
    dc.launch({ program: calls }),
    dc.assertOutput('console', 'K=2\n'),
    dc.waitForEvent('stopped'),
  ]);
  assert.strictEqual(await evaluate('N'), '5');
});

test('a function breakpoint', async () => {
  await Promise.all([
    dc.waitForEvent('initialized').then(async () => {
      const r = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'Twice' }] });
      assert.strictEqual(r.body.breakpoints[0].verified, true);
      return dc.configurationDoneRequest();
    }),
    dc.launch({ program: calls }),
    dc.assertStoppedLocation('function breakpoint', { path: calls, line: 7 }),
  ]);
});

test('both exception filters, with the locals intact', async () => {
  await Promise.all([
    dc.waitForEvent('initialized').then(async () => {
      await dc.setExceptionBreakpointsRequest({ filters: ['raised'] });
      return dc.configurationDoneRequest();
    }),
    dc.launch({ program: raising }),
    dc.assertStoppedLocation('exception', { path: raising, line: 5 }),
  ]);
  assert.strictEqual((await dc.exceptionInfoRequest({ threadId: 1 })).body.breakMode, 'always');
  await dc.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
  await Promise.all([dc.continueRequest({ threadId: 1 }), dc.waitForEvent('stopped')]);
  const info = (await dc.exceptionInfoRequest({ threadId: 1 })).body;
  assert.strictEqual(info.breakMode, 'unhandled');
  assert.strictEqual(info.description, 'failed 2');
  assert.strictEqual(await evaluate('Local'), "'kept'");
});

test('setVariable and evaluate with its errors', async () => {
  await dc.hitBreakpoint({ program: calls }, { path: calls, line: 8 });
  const scopes = (await dc.scopesRequest({ frameId: 1 })).body.scopes;
  const set = await dc.setVariableRequest({ variablesReference: scopes[0].variablesReference, name: 'K', value: '41' });
  assert.strictEqual(set.body.value, '41');
  assert.strictEqual(await evaluate('K + 1'), '42');
  await assert.rejects(dc.evaluateRequest({ expression: 'Nope', frameId: 1 }), /unknown name 'Nope'/);
  await assert.rejects(dc.evaluateRequest({ expression: 'K div 0', frameId: 1 }), /division by zero/);
  await assert.rejects(
    dc.setVariableRequest({ variablesReference: scopes[0].variablesReference, name: 'K', value: "'text'" }),
    /cannot take String/,
  );
});

test('goto targets refused and allowed', async () => {
  await dc.hitBreakpoint({ program: calls }, { path: calls, line: 12 });
  await assert.rejects(dc.gotoTargetsRequest({ source: { path: calls }, line: 14 }), /other values on the stack/);
  await assert.rejects(dc.gotoTargetsRequest({ source: { path: calls }, line: 7 }), /only move within main block/);
  const targets = (await dc.gotoTargetsRequest({ source: { path: calls }, line: 15 })).body.targets;
  await Promise.all([dc.gotoRequest({ threadId: 1, targetId: targets[0].id }), dc.waitForEvent('stopped')]);
  assert.strictEqual((await top()).line, 15);
});

test('pause while the script sleeps, then terminate', async () => {
  await Promise.all([
    dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
    dc.launch({ program: sleeping }),
  ]);
  await new Promise((done) => setTimeout(done, 200));
  const [, , stopped] = await Promise.all([
    dc.pauseRequest({ threadId: 1 }),
    dc.assertOutput('console', 'The script is waiting in ScriptSleep; it pauses when ScriptSleep returns.'),
    dc.waitForEvent('stopped'),
  ]);
  assert.strictEqual(stopped.body.reason, 'pause');
  assert.match(stopped.body.description, /after ScriptSleep returned/);
  await Promise.all([dc.terminateRequest(), dc.waitForEvent('terminated')]);
});

test('disconnect ends a paused script', async () => {
  await dc.hitBreakpoint({ program: calls }, { path: calls, line: 7 });
  const [, exited] = await Promise.all([dc.disconnectRequest({}), dc.waitForEvent('exited')]);
  assert.strictEqual(exited.body.exitCode, 143);
  dc = null;  // qn has ended: nothing left to stop
});
