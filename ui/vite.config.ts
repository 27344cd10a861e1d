import { sveltekit } from '@sveltejs/kit/vite';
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

export default defineConfig({
  plugins: [announcerWithoutInlineStyle(), sveltekit()],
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
