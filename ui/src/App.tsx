export { App, type AppProps } from "./app/App";
