import { defineConfig } from 'vite';

// Every reference in the built page is an absolute /va/ path, so the same
// page works when the daemon serves it at /va/ and at /view/<termID>.
export default defineConfig({
  base: '/va/',
  // React's automatic JSX runtime (no React import in each component).
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    assetsDir: 'static',
  },
  server: {
    // For `npm run dev`: the daemon answers the API on its own port.
    proxy: {
      '/1': { target: 'http://127.0.0.1:6624', ws: true },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
  },
});
