import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    files: {
      routes: 'routes',
      appTemplate: 'app.html',
      errorTemplate: 'error.html',
      assets: 'static',
      lib: 'lib',
      params: 'params',
      hooks: { client: 'hooks.client', server: 'hooks.server', universal: 'hooks' },
      serviceWorker: 'service-worker'
    },
    alias: {
      $commands: 'commands',
      $state: 'state',
      $messages: 'messages',
      $shell: 'shell',
      $styles: 'styles',
      $pages: 'pages'
    },
    output: { preloadStrategy: 'modulepreload' },
    serviceWorker: { register: false },
    inlineStyleThreshold: 0
  }
};

export default config;
