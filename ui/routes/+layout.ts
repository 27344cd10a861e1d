// The page runs only in the web view: no server rendering, no prerendering.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';
