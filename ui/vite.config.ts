import { sveltekit } from '@sveltejs/kit/vite';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, relative, resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The router's live-region announcer carries an inline style attribute, which the
// page's content security policy blocks; its style lives in the shell style sheet.
function announcerWithoutInlineStyle(): Plugin {
  return {
    name: 'brelvane-announcer-style',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('/generated/root.svelte')) return null;
      return code.replace(/(<div id="svelte-announcer"[^>]*?)\s+style="[^"]*"/, '$1');
    }
  };
}

// Writes which package files the shipped (client) bundle holds, for the third-party notices:
// {"modules": paths under node_modules, "virtual": plugin modules such as vite/preload-helper.js}.
// Modules that render to nothing are left out; style sheets count, their text goes to CSS files.
function shippedModules(out: string | undefined): Plugin {
  let root = '';
  return {
    name: 'brelvane-shipped-modules',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      if (!out || this.environment.name !== 'client') return;
      const files = new Set<string>();
      const virtual = new Set<string>();
      const add = (id: string) => {
        if (id.startsWith('\0')) virtual.add(id.slice(1));
        else if (id.includes('/node_modules/') || id.startsWith('node_modules/'))
          files.add(relative(root, resolve(root, id.split('?')[0])));
      };
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') {
          for (const [id, m] of Object.entries(item.modules))
            if (m.renderedLength > 0 || /\.css($|\?)/.test(id)) add(id);
        } else {
          for (const name of item.originalFileNames) add(name);
        }
      }
      const text = JSON.stringify({ modules: [...files].sort(), virtual: [...virtual].sort() }, null, 1);
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(out + '.tmp', text + '\n');
      renameSync(out + '.tmp', out);
    }
  };
}

export default defineConfig({
  plugins: [
    announcerWithoutInlineStyle(),
    sveltekit(),
    shippedModules(process.env.BRELVANE_SHIPPED_MODULES)
  ],
  // Component tests mount with the client runtime.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: { assetsInlineLimit: 0 },
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'build/**', '.svelte-kit/**'],
    environment: 'node',
    // component tests draw whole pages; a machine busy with builds can stretch one well past 5 s
    testTimeout: 30000
  }
});
