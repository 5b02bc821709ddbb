// ESLint for the Chrome helper (extension/). Its files run in two places: the service worker, a module
// with Chrome's extension API, and the ChatGPT page, where Chrome runs the text of `orlinthPage` alone.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['extension/**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
    },
    rules: {
      // One-line guards stay as they are; a body that Prettier wraps onto its own line gets braces.
      curly: ['error', 'multi-line'],
    },
  },
  {
    files: ['extension/**/*.js'],
    ignores: ['extension/page.js'],
    languageOptions: {
      globals: {...globals.serviceworker, ...globals.webextensions},
    },
    rules: {
      // A module service worker has neither: Chrome refuses the worker, or the call throws.
      'no-restricted-globals': [
        'error',
        {name: 'importScripts', message: 'A module service worker has no importScripts; use import.'},
      ],
      'no-restricted-syntax': [
        'error',
        {selector: 'ImportExpression', message: 'A service worker may not import() at run time; use import.'},
      ],
    },
  },
  {
    // Only the function's own text reaches the page: anything else in its file, an import or a constant
    // beside it, would be missing there. The page's globals alone, so no extension API slips in.
    files: ['extension/page.js'],
    languageOptions: {
      globals: globals.browser,
    },
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: 'Program > :not(ExportNamedDeclaration[declaration.type="FunctionDeclaration"])',
          message: 'Chrome copies only orlinthPage itself into the page: keep everything inside it.',
        },
      ],
    },
  },
  {
    files: ['eslint.config.js'],
    languageOptions: {
      globals: globals.node,
    },
  },
];
