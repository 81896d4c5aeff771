// The Quarn extension: the language client that starts `qnc --lsp` for
// .qn files, and the debug adapter that starts `qn --dap`.
'use strict';

const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function settings() {
  return vscode.workspace.getConfiguration('quarn');
}

function activate(context) {
  const serverOptions = { command: settings().get('qncPath', 'qnc'), args: ['--lsp'] };
  const clientOptions = {
    documentSelector: [{ language: 'quarn' }],
    initializationOptions: { debounceMs: settings().get('checkDelay', 150) },
  };
  client = new LanguageClient('quarn', 'Quarn language server', serverOptions, clientOptions);
  client.start().catch((error) => {
    vscode.window.showErrorMessage(
      `Quarn: cannot start "${serverOptions.command} --lsp" (${error.message}). ` +
        'Install quarn-editor or set quarn.qncPath.');
  });

  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('quarn', {
      createDebugAdapterDescriptor() {
        return new vscode.DebugAdapterExecutable(settings().get('qnPath', 'qn'), ['--dap']);
      },
    }),
    vscode.debug.registerDebugConfigurationProvider('quarn', {
      // F5 without a launch.json runs the script in the active editor.
      resolveDebugConfiguration(folder, config) {
        if (!config.type && !config.request && !config.name) {
          const editor = vscode.window.activeTextEditor;
          if (editor && editor.document.languageId === 'quarn') {
            config.type = 'quarn';
            config.request = 'launch';
            config.name = 'Run the current script';
            config.program = '${file}';
            config.cwd = '${fileDirname}';
          }
        }
        if (!config.program) {
          return vscode.window.showInformationMessage('Quarn: open a .qn script to run it.').then(() => undefined);
        }
        return config;
      },
    }));
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
